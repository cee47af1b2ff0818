#!/usr/bin/env python3
"""Writes the C++ table of korvo(1)'s command parts, for `korvo help COMMAND`.

    manual_parts.py korvo.1.scd OUT.cpp

The page is the one text: each "## korvo NAME ARGS" heading under COMMANDS
starts a command's part; its capital words are the command's positionals and
its "*--option*" term lines its options (kept for the test that holds them to
the command line), the terms and their indented lines left out of the help
text, which the command line's own option list already gives. The EXAMPLES
section becomes the examples of `korvo --help`.
"""
import re
import sys


def plain(line):
    """A line of scdoc markup as plain text."""
    line = re.sub(r'(?<!\\)\*(.+?)(?<!\\)\*', r'\1', line)
    line = re.sub(r'(?<![\w\\])_(.+?)(?<!\\)_(?!\w)', r'\1', line)
    return line.replace('\\*', '*').replace('\\_', '_').replace('++', '')


def parse(lines):
    parts = []  # [name, text lines, options, positionals]
    examples = []
    section = None
    part = None
    literal = False
    in_term = False
    for raw in lines:
        line = raw.rstrip('\n')
        if not literal and (line.startswith('; ') or line == ';'):
            continue
        if line.startswith('```'):
            literal = not literal
            continue
        if literal:
            if part is not None:
                part[1].append('    ' + line)
            elif section == 'EXAMPLES':
                examples.append('    ' + line)
            continue
        if line.startswith('# '):
            section, part = line[2:].strip(), None
            continue
        if line.startswith('## '):
            part = None
            words = line[3:].split()
            if section != 'COMMANDS' or not words or words[0] != 'korvo':
                continue
            name = []
            for w in words[1:]:
                if not re.fullmatch(r'[a-z]+', w):
                    break
                name.append(w)
            positionals = []
            value_of_option = False  # [--key N]: N is the option's
            for w in words[1 + len(name):]:
                m = re.fullmatch(r'\[?([A-Z][A-Z0-9_]*)(\.\.\.)?\]?', w)
                if m and not value_of_option:
                    positionals.append(m.group(1))
                value_of_option = re.fullmatch(r'\[?--?[a-z][a-z-]*', w) is not None
            part = [' '.join(name), [], [], positionals]
            parts.append(part)
            continue
        if part is None:
            continue
        if in_term and line.startswith('\t'):
            continue
        in_term = False
        term = re.fullmatch(r'\*(--?[a-z][a-z-]*)\*( _[A-Z][A-Z0-9_=]*_)?', line)
        if term:
            part[2].append(term.group(1))
            in_term = True
            continue
        part[1].append(plain(line))
    return parts, examples


def text(lines):
    """Lines without blank runs at the ends or twice in a row."""
    out = []
    for line in lines:
        if line.strip() == '' and (not out or out[-1] == ''):
            continue
        out.append(line.rstrip())
    while out and out[-1] == '':
        out.pop()
    return '\n'.join(out) + '\n'


def literal(s):
    if ')korvo"' in s:
        sys.exit('manual_parts.py: the page holds the raw string\'s end mark')
    return 'R"korvo(' + s + ')korvo"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding='utf-8') as f:
        parts, examples = parse(f)
    if not parts:
        sys.exit('manual_parts.py: no "## korvo COMMAND" part under COMMANDS in ' + source)
    rows = []
    for name, body, options, positionals in parts:
        quoted = lambda xs: '{' + ', '.join('"%s"' % x for x in xs) + '}'
        rows.append('      {"%s", %s, %s, %s},' % (name, literal(text(body)), quoted(options), quoted(positionals)))
    out = ('// Made from korvo.1.scd by manual_parts.py: edit the page, not this.\n'
           '#include "manual.h"\n\nnamespace korvo::tool {\n\n'
           'const std::vector<ManualPart> &ManualParts() {\n'
           '  static const std::vector<ManualPart> parts = {\n' + '\n'.join(rows) + '\n  };\n'
           '  return parts;\n}\n\n'
           'const char *ManualExamples() { return ' + literal(text(examples)) + '; }\n\n'
           '}  // namespace korvo::tool\n')
    with open(target, 'w', encoding='utf-8') as f:
        f.write(out)


if __name__ == '__main__':
    main()
