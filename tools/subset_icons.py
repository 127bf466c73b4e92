#!/usr/bin/python3
"""Build-time tool: cuts the icon font down to the icons the front end names.

    subset_icons.py [--cache <folder>] <font.woff2> <sources folder> <out.woff2> [names.txt]

An icon is drawn from its ligature name, so every word of the sources that is
the name of one of the font's ligatures is kept (with the glyphs its letters
need); every other ligature and its glyph is dropped. Prints what it kept and
writes the names kept, one a line, to names.txt when it is given.

With --cache, the font's ligature names and each subset are kept in the
folder, named by the font's bytes, this tool's own text and the names kept, so
a build whose sources name the same icons does not cut the font again.
"""
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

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


# Subsets kept in the cache besides the newest ones are removed.
CACHE_KEEP = 6


def write_atomically(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=path.parent, prefix='.part-')
    try:
        with os.fdopen(fd, 'wb') as out:
            out.write(data)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def subset_font(font, names, wanted, out_path):
    from fontTools import subset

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


def prune(cache):
    kept = sorted(cache.glob('*.woff2'), key=lambda path: path.stat().st_mtime, reverse=True)
    for path in kept[CACHE_KEEP:]:
        path.unlink(missing_ok=True)


def main():
    args = sys.argv[1:]
    cache = None
    if args[:1] == ['--cache'] and len(args) > 1:
        cache = Path(args[1])
        args = args[2:]
    if len(args) not in (3, 4):
        sys.exit(__doc__)
    font_path, sources, out_path = args[:3]

    font = None
    names = None
    font_key = hashlib.sha256(Path(font_path).read_bytes() + Path(__file__).read_bytes()).hexdigest()
    names_file = cache / (font_key + '.names.json') if cache else None
    if names_file and names_file.is_file():
        all_names = set(json.loads(names_file.read_text(encoding='utf-8')))
    else:
        from fontTools.ttLib import TTFont

        font = TTFont(font_path)
        names = ligature_names(font)
        all_names = set(names)
        if names_file:
            write_atomically(names_file, json.dumps(sorted(all_names)).encode())

    wanted = sorted(words_in(sources) & all_names)
    if not wanted:
        sys.exit('subset_icons: no icon of the font is named in ' + sources)
    subset_file = None
    if cache:
        subset_key = hashlib.sha256((font_key + '\n' + '\n'.join(wanted)).encode()).hexdigest()
        subset_file = cache / (subset_key + '.woff2')
    if subset_file and subset_file.is_file():
        shutil.copyfile(subset_file, out_path)
        subset_file.touch()
        how = 'from the cache'
    else:
        if font is None:
            from fontTools.ttLib import TTFont

            font = TTFont(font_path)
            names = ligature_names(font)
        subset_font(font, names, wanted, out_path)
        if subset_file:
            write_atomically(subset_file, Path(out_path).read_bytes())
            prune(cache)
        how = 'cut now'
    if len(args) == 4:
        Path(args[3]).write_text(''.join(name + '\n' for name in wanted), encoding='utf-8')
    print(f'subset_icons: kept {len(wanted)} of {len(all_names)} icons ({how}): {" ".join(wanted)}')


if __name__ == '__main__':
    main()
