#!/usr/bin/python3
"""The icon subset's cache: a second build with the same names takes the kept
subset, byte for byte; other names cut again.

    subset_icons.test.py <font.woff2>
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(__file__).with_name('subset_icons.py')
FONT = Path(sys.argv.pop(1) if len(sys.argv) > 1 else '')


class Cache(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = Path(self.work.name)
        self.sources = self.root / 'src'
        self.sources.mkdir()
        self.cache = self.root / 'cache'

    def tearDown(self):
        self.work.cleanup()

    def cut(self, text, font=FONT):
        (self.sources / 'page.tsx').write_text(text, encoding='utf-8')
        out = self.root / 'out.woff2'
        names = self.root / 'names.txt'
        run = subprocess.run(['/usr/bin/python3', str(TOOL), '--cache', str(self.cache), str(font), str(self.sources), str(out), str(names)],
                             capture_output=True, text=True, check=True)
        return run.stdout, out.read_bytes(), names.read_text(encoding='utf-8').split()

    def test_same_names_come_from_the_cache_and_others_are_cut(self):
        first_log, first, first_names = self.cut('<Icon name="home" /> <Icon name="close" />')
        self.assertIn('(cut now)', first_log)
        self.assertEqual(first_names, ['close', 'home'])

        # Other words around the same icons do not change the subset.
        again_log, again, again_names = self.cut('const a = "close"; // home, not an icon: xyzzy')
        self.assertIn('(from the cache)', again_log)
        self.assertEqual(again, first)
        self.assertEqual(again_names, first_names)

        more_log, more, more_names = self.cut('"home" "close" "search"')
        self.assertIn('(cut now)', more_log)
        self.assertEqual(more_names, ['close', 'home', 'search'])
        self.assertNotEqual(more, first)


if __name__ == '__main__':
    unittest.main()
