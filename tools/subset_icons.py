#!/usr/bin/python3
"""Build-time tool: cuts the icon font down to the icons the front end names.

    subset_icons.py <font.woff2> <sources folder> <out.woff2> [names.txt]

An icon is drawn from its ligature name, so every word of the sources that is
the name of one of the font's ligatures is kept (with the glyphs its letters
need); every other ligature and its glyph is dropped. Prints what it kept and
writes the names kept, one a line, to names.txt when it is given.
"""
import re
import sys
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE_SUFFIXES = {'.ts', '.tsx', '.js', '.jsx', '.css', '.html'}


def ligature_names(font):
    """Maps each ligature's text to the glyph that draws it."""
    # Upper and lower case share their glyphs; names are written in lower
    # case, which comes later in code order.
    to_char = {}
    for code, glyph in sorted(font.getBestCmap().items()):
        to_char[glyph] = chr(code)
    names = {}
    for lookup in font['GSUB'].table.LookupList.Lookup:
        for sub in lookup.SubTable:
            if sub.LookupType == 7:  # an extension holds the real subtable
                sub = sub.ExtSubTable
            if getattr(sub, 'LookupType', None) != 4:
                continue
            for first, ligatures in sub.ligatures.items():
                for ligature in ligatures:
                    glyphs = [first, *ligature.Component]
                    if all(g in to_char for g in glyphs):
                        names.setdefault(''.join(to_char[g] for g in glyphs), ligature.LigGlyph)
    return names


def words_in(folder):
    words = set()
    for path in Path(folder).rglob('*'):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            words.update(re.findall(r'[a-z0-9_]+', path.read_text(encoding='utf-8', errors='replace')))
    return words


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    font_path, sources, out_path = sys.argv[1:4]
    font = TTFont(font_path)
    names = ligature_names(font)
    wanted = sorted(words_in(sources) & names.keys())
    if not wanted:
        sys.exit('subset_icons: no icon of the font is named in ' + sources)
    options = subset.Options()
    options.flavor = 'woff2'
    options.layout_features = ['*']
    # Without closure a ligature stays only when its glyph is kept: the
    # letters alone would otherwise pull every icon back in.
    options.layout_closure = False
    options.name_IDs = ['*']
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(glyphs=[names[name] for name in wanted], text=''.join(sorted(set(''.join(wanted)))))
    subsetter.subset(font)
    font.flavor = 'woff2'
    font.save(out_path)
    if len(sys.argv) == 5:
        Path(sys.argv[4]).write_text(''.join(name + '\n' for name in wanted), encoding='utf-8')
    print(f'subset_icons: kept {len(wanted)} of {len(names)} icons: {" ".join(wanted)}')


if __name__ == '__main__':
    main()
