// How the bridge cuts a long text for the wire: pieces of at most 256 Ki
// UTF-16 units, a cut never falling inside a surrogate pair. The other copy of
// this rule is `pieceLength` and `pieceEnds` in shell/bridge/bridge.js, a
// script built into the shell that cannot import this file; the two change
// together. Pieces cut here travel as they are (see `nativeCommands.writeJson`);
// pieces the bridge would not have cut it joins and cuts again.

export const TEXT_PIECE_LENGTH = 1 << 18

/** The text's pieces in order; a text of one piece or less is that one piece. */
export function textPieces(text: string): string[] {
  const pieces: string[] = []
  for (let at = 0; at < text.length; ) {
    let end = Math.min(text.length, at + TEXT_PIECE_LENGTH)
    const unit = text.charCodeAt(end - 1)
    if (end < text.length && unit >= 0xd800 && unit <= 0xdbff) end--
    pieces.push(text.slice(at, end))
    at = end
  }
  return pieces.length === 0 ? [''] : pieces
}
