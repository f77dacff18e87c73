#!/bin/bash
set -e

echo "=== Tarn-Ix Uninstallation ==="

# Remove Tarn-Ix executables
echo "Removing Tarn-Ix executables..."
for file in redevo.py start_tun.py crypt_enc.py crypt_dec.py match_hit.py tun_ctl.py; do
    rm -f /usr/local/bin/$file
    echo "Removed $file"
done

# Remove symlink
rm -f /usr/local/bin/redevo
echo "Removed redevo symlink"

# Remove config
rm -f /usr/lib/python3/dist-packages/shared_libs/ti_app_config.py
echo "Removed ti_app_config.py"

# Remove desktop file
rm -f /usr/share/applications/Tarn-Ix.desktop
echo "Removed desktop file"

# Remove policy file
rm -f /usr/share/polkit-1/actions/org.keyseal.policy
echo "Removed policy file"

# Remove language files
rm -f /usr/share/locale/de/LC_MESSAGES/redevo.mo
echo "Removed language files"

# Remove user config directory
if [ -d /home/alice/.config/rede_vo ]; then
    rm -rf /home/alice/.config/rede_vo
    echo "Removed user config directory"
fi
# Remove ssl private key
rm -f /usr/local/etc/ssl/tkey.pem
rmdir /usr/local/etc/ssl 2>/dev/null || true
echo "Removed ssl private key"

# Remove log file
rm -f /home/alice/.local/share/tovulogs/redevo.log
echo "Removed log file"

# Check if Skrivo is still installed before removing shared resources
if [ ! -f /usr/local/bin/skrivo ] || [ ! -L /usr/local/bin/skrivo ]; then
    echo "No other TOVU apps found, removing shared resources..."
    rm -rf /usr/share/icons/tovu-icons
    rm -rf /usr/share/TK-Themes
    
    # Remove shared libs
    for file in base_tools.py path_guard.py forge_api.py __init__.py skriv_app_config.py skrivo.py; do
        rm -f /usr/lib/python3/dist-packages/shared_libs/$file
    done
    
    # Try to remove shared_libs directory if empty
    rmdir /usr/lib/python3/dist-packages/shared_libs 2>/dev/null || true
else
    echo "Skrivo still installed, keeping shared resources"
fi

echo "Tarn-Ix uninstallation completed!"
