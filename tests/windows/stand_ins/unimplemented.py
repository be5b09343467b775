#!/usr/bin/env python3
"""Writes, for each COM interface named, a class that implements every method of the interface and
of the interfaces it derives from (IUnknown's aside) as a call that is not implemented: it logs
"E_NOTIMPL: <Interface>::<Method> ..." and answers E_NOTIMPL. A stand-in derives its objects from
these classes and overrides only what it implements, so a call it does not implement fails loudly
instead of failing to compile or landing in the wrong slot.

The declarations are read from the C++ half of a MIDL- or widl-generated header (the WebView2 SDK's
WebView2.h, Wine's uiautomationclient.h); nothing of the header is copied but the signatures.

Usage: unimplemented.py HEADER OUTPUT INTERFACE...
"""
import pathlib
import re
import sys

INTERFACE_RE = re.compile(
    r'MIDL_INTERFACE\("[0-9A-Fa-f-]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\s*\};', re.S)
METHOD_RE = re.compile(r'virtual\s+(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT_RE = re.compile(r'/\*.*?\*/', re.S)


def declarations(text):
    """Interface name -> (base name, [(method, parameters)]) for every interface of the header."""
    found = {}
    for name, base, body in INTERFACE_RE.findall(text):
        methods = []
        for result, method, params in METHOD_RE.findall(COMMENT_RE.sub('', body)):
            if result != 'HRESULT':
                sys.exit(f'unimplemented.py: {name}::{method} returns {result}, not HRESULT')
            params = ' '.join(params.split())
            methods.append((method, '' if params == 'void' else params))
        found[name] = (base, methods)
    return found


def chain(found, name):
    """The interface and its bases up to (not including) IUnknown, the base first."""
    order = []
    while name != 'IUnknown':
        if name not in found:
            sys.exit(f'unimplemented.py: no declaration of {name}')
        order.insert(0, name)
        name = found[name][0]
    return order


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    header, output, names = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3:]
    found = declarations(header.read_text(encoding='utf-8', errors='replace'))
    lines = [
        f'// Written by tests/windows/stand_ins/unimplemented.py from {header.name}; not to be edited.',
        '#pragma once', '', '#include "stand_ins/stand_in_log.h"', '',
        '#pragma GCC diagnostic push', '#pragma GCC diagnostic ignored "-Wunused-parameter"', '',
        'namespace quorvane::stand_in {', '',
        'template <class Interface>', 'class Unimplemented;', '']
    for name in names:
        lines += [f'template <>', f'class Unimplemented<{name}> : public {name} {{', '  public:']
        for declaring in chain(found, name):
            for method, params in found[declaring][1]:
                lines.append(f'    HRESULT STDMETHODCALLTYPE {method}({params}) override {{')
                lines.append(f'        return not_implemented("{declaring}::{method}");')
                lines.append('    }')
        lines += ['};', '']
    lines += ['}  // namespace quorvane::stand_in', '', '#pragma GCC diagnostic pop', '']
    output.parent.mkdir(parents=True, exist_ok=True)
    text = '\n'.join(lines)
    if not output.exists() or output.read_text() != text:
        output.write_text(text)


if __name__ == '__main__':
    main()
