#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a Qt plugin module defines a dynamic symbol other than the two
# Qt's plugin loader looks up, or those the linker defines itself.
#   plugin-symbols.sh path/to/plugin.so
set -euo pipefail
plugin="${1:?usage: plugin-symbols.sh PLUGIN}"
symbols=$(nm -D --defined-only "$plugin" | awk '{print $3}')
unwanted=$(grep -Ev '^(qt_plugin_instance|qt_plugin_query_metadata_v2|_init|_fini|_edata|_end|__bss_start)$' \
    <<<"$symbols" || true)
if ! grep -qx qt_plugin_instance <<<"$symbols"; then
    echo "plugin-symbols: $plugin does not export qt_plugin_instance" >&2
    exit 1
fi
if [[ -n "$unwanted" ]]; then
    echo "plugin-symbols: $plugin exports more than the plugin interface:" >&2
    echo "$unwanted" >&2
    exit 1
fi
echo "plugin-symbols: $plugin exports the plugin interface only"
