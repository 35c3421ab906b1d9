#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the dynamic symbols that a shared library defines and fails on any
# that is not a member, vtable, VTT or type info of a public class, or one of
# the symbols the linker defines itself.
#   exported-symbols.sh path/to/libquorvel.so
set -euo pipefail
library="${1:?usage: exported-symbols.sh LIBRARY}"

classes='(Quorvel|QuorvelMovie|QuorvelClock|QuorvelManualClock)'
public="^(${classes}::|(vtable|VTT|typeinfo|typeinfo name) for ${classes}\$|(non-)?virtual thunk to ${classes}::)"
# A nested class of a public class gets its visibility; the private ones
# must be hidden by hand.
private="^(.* )?${classes}::Private\\b"
linker='^(_init|_fini|_edata|_end|__bss_start)$'

# "address type name": the name may hold spaces once demangled.
symbols=$(nm -D --defined-only --demangle "$library" | cut -d' ' -f3-)
if [[ -z "$symbols" ]]; then
    echo "exported-symbols: $library defines no dynamic symbol" >&2
    exit 1
fi
unwanted=$(grep -Ev "$public|$linker" <<<"$symbols" || true)
unwanted+=$(grep -E "$private" <<<"$symbols" || true)
if [[ -n "$unwanted" ]]; then
    echo "exported-symbols: $library exports symbols outside the public classes:" >&2
    echo "$unwanted" >&2
    exit 1
fi
echo "exported-symbols: $(wc -l <<<"$symbols") symbols, all of the public classes"
