#!/bin/bash
set -e

echo "=== Skrivo Uninstallation ==="

# Remove Skrivo symlink
rm -f /usr/local/bin/skrivo
echo "Removed skrivo symlink"

# Remove language files
rm -f /usr/share/locale/de/LC_MESSAGES/skrivo.mo
echo "Removed language files"

# Remove user config directory
if [ -d /home/alice/.config/skrivo ]; then
    rm -rf /home/alice/.config/skrivo
    echo "Removed user config directory"
fi

# Remove log file
rm -f /home/alice/.local/share/tovulogs/skrivo.log
echo "Removed log file"

# Check if Tarn-Ix is still installed before removing shared resources
if [ ! -f /usr/local/bin/redevo ] || [ ! -L /usr/local/bin/redevo ]; then
    echo "No other TOVU apps found, removing shared resources..."
    rm -rf /usr/share/icons/tovu-icons
    rm -rf /usr/share/TK-Themes
    
    # Remove shared libs (but keep skrivo.py if we're only uninstalling skrivo)
    for file in base_tools.py path_guard.py forge_api.py __init__.py skriv_app_config.py; do
        rm -f /usr/lib64/python3.12/site-packages/shared_libs/$file
    done
    
    # Remove skrivo.py last
    rm -f /usr/lib64/python3.12/site-packages/shared_libs/skrivo.py
    
    # Try to remove shared_libs directory if empty
    rmdir /usr/lib64/python3.12/site-packages/shared_libs 2>/dev/null || true
else
    echo "Tarn-Ix still installed, keeping shared resources"
    # Only remove skrivo-specific files
    rm -f /usr/lib64/python3.12/site-packages/shared_libs/skriv_app_config.py
    rm -f /usr/lib64/python3.12/site-packages/shared_libs/skrivo.py
fi

echo "Skrivo uninstallation completed!"
