// HTTPS server on loopback for the updater tests. Answers come from a routes
// file that the test rewrites between cases; every request is appended to a
// log as one JSON line. Prints its port once it listens.
import fs from 'node:fs';
import https from 'node:https';
import { setTimeout as sleep } from 'node:timers/promises';

const [tlsDir, routesPath, logPath] = process.argv.slice(2);

const server = https.createServer({
  key: fs.readFileSync(`${tlsDir}/leaf.key`),
  cert: fs.readFileSync(`${tlsDir}/leaf.pem`),
}, async (req, res) => {
  fs.appendFileSync(logPath, JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + '\n');
  const routes = JSON.parse(fs.readFileSync(routesPath, 'utf8'));
  const route = routes[req.url];
  if (!route) {
    res.writeHead(404, { 'Content-Length': 0 });
    res.end();
    return;
  }
  const body = route.bodyFile ? fs.readFileSync(route.bodyFile) : Buffer.from(route.body ?? '', 'utf8');
  const headers = { ...(route.headers ?? {}) };
  // Without Content-Length the body goes out chunked.
  if (route.contentLength !== false && route.status !== 204)
    headers['Content-Length'] = body.length;
  res.writeHead(route.status ?? 200, headers);
  let offset = 0;
  for (const size of route.pieces ?? [body.length]) {
    if (size > 0)
      res.write(body.subarray(offset, offset + size));
    offset += size;
    if (route.pauseMs)
      await sleep(route.pauseMs);
  }
  res.end();
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
