#!/bin/bash
set -e

echo "=== Tarn-Ix Installation ==="
if [ "SUSE Leap" = "Arch Linux" ]; then
    if [ "None" = "False" ]; then
        pacman -S --noconfirm unzip
    fi
    
    if [ "None" = "False" ]; then
        pacman -S --noconfirm wget
    fi

    if [ "None" = "False" ]; then
        pacman -S --noconfirm python-requests
    fi
fi
zypper install -y python3-tk 2>&1 | grep -v "apt does not have a stable CLI interface"
# Create necessary directories
mkdir -p /usr/lib64/python3.12/site-packages/shared_libs
mkdir -p /usr/share/icons/tovu-icons
mkdir -p /usr/share/locale/de/LC_MESSAGES
mkdir -p /usr/share/applications
mkdir -p /usr/local/etc/ssl
mkdir -p /usr/share/polkit-1/actions
mkdir -p /usr/share/TK-Themes

# Download and extract Tarn-Ix
cd /tmp
rm -rf redevo_install
mkdir redevo_install
cd redevo_install

echo "Downloading Tarn-Ix..."
wget -q "https://git.example.org/vorlek/Tarn-Ix/archive/main.zip" -O redevo.zip
unzip -q redevo.zip
REDEVO_DIR=$(find . -name "tarn-ix" -type d | head -1)

echo "Downloading shared libraries..."
wget -q "https://git.example.org/vorlek/shared_libs/archive/main.zip" -O shared.zip
unzip -q shared.zip
SHARED_DIR=$(find . -name "shared_libs" -type d | head -1)

# Install Tarn-Ix files
echo "Installing Tarn-Ix executables..."
for file in redevo.py start_tun.py crypt_enc.py crypt_dec.py match_hit.py tun_ctl.py; do
    if [ -f "$REDEVO_DIR/$file" ]; then
        cp -f "$REDEVO_DIR/$file" /usr/local/bin/
        chmod 755 /usr/local/bin/$file
        echo "Installed $file"
    fi
done

# Install config
if [ -f "$REDEVO_DIR/ti_app_config.py" ]; then
    cp -f "$REDEVO_DIR/ti_app_config.py" /usr/lib64/python3.12/site-packages/shared_libs/
    echo "Installed ti_app_config.py"
fi

# Install shared libraries
echo "Installing shared libraries..."
for file in base_tools.py msg_dialog.py path_guard.py forge_api.py __init__.py skriv_app_config.py; do
    if [ -f "$SHARED_DIR/$file" ]; then
        cp -f "$SHARED_DIR/$file" /usr/lib64/python3.12/site-packages/shared_libs/
        echo "Installed shared lib: $file"
    fi
done

# Install Skrivo executable
if [ -f "$SHARED_DIR/skrivo.py" ]; then
    cp -f "$SHARED_DIR/skrivo.py" /usr/lib64/python3.12/site-packages/shared_libs/
    chmod 755 /usr/lib64/python3.12/site-packages/shared_libs/skrivo.py
    echo "Installed skrivo.py (executable)"
fi

# Install icons
if [ -d "$REDEVO_DIR/tovu-icons" ]; then
    echo "Installing icons..."
    cp -rf "$REDEVO_DIR/tovu-icons"/* /usr/share/icons/tovu-icons/
fi

# Install TK-Themes
if [ -d "$REDEVO_DIR/TK-Themes" ]; then
    echo "Installing TK-Themes..."
    cp -rf "$REDEVO_DIR/TK-Themes"/* /usr/share/TK-Themes/
fi

# Install desktop file
if [ -f "$REDEVO_DIR/Tarn-Ix.desktop" ]; then
    cp -f "$REDEVO_DIR/Tarn-Ix.desktop" /usr/share/applications/
    echo "Installed desktop file"
fi

# Install language files
if [ -d "$REDEVO_DIR/languages/de" ]; then
    echo "Installing language files..."
    cp -f "$REDEVO_DIR/languages/de"/*.mo /usr/share/locale/de/LC_MESSAGES/ 2>/dev/null || true
fi

# Install policy file
if [ -f "$REDEVO_DIR/org.keyseal.policy" ]; then
    cp -f "$REDEVO_DIR/org.keyseal.policy" /usr/share/polkit-1/actions/
    echo "Installed policy file"
fi

# Create symlink for Redevo
ln -sf /usr/local/bin/redevo.py /usr/local/bin/redevo
# Create symlink for Skrivo
ln -sf /usr/lib64/python3.12/site-packages/shared_libs/skrivo.py /usr/local/bin/skrivo
echo "Created Redevo and Skrivo symlink"

# Install language files if available
if [ -d "$SHARED_DIR/languages/de" ]; then
    echo "Installing language files..."
    cp "$SHARED_DIR/languages/de"/*.mo /usr/share/locale/de/LC_MESSAGES/ 2>/dev/null || true
fi
echo "Created symlink"

# Create SSL key if not exists
if [ ! -f /usr/local/etc/ssl/tkey.pem ]; then
    echo "Creating SSL key..."
    openssl genrsa -out /usr/local/etc/ssl/tkey.pem 4096
    chmod 600 /usr/local/etc/ssl/tkey.pem
fi

# Cleanup
cd /tmp
rm -rf redevo_install

echo "Tarn-Ix installation completed!"
