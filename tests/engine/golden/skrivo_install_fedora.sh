#!/bin/bash
set -e
dnf install -y python3-tkinter 2>&1 | grep -v "apt does not have a stable CLI interface"
echo "=== Skrivo Installation ==="
if [ "Fedora" = "Arch Linux" ]; then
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
# Create necessary directories
mkdir -p /usr/lib64/python3.12/site-packages/shared_libs
mkdir -p /usr/share/icons/tovu-icons
mkdir -p /usr/share/locale/de/LC_MESSAGES
mkdir -p /usr/share/applications
mkdir -p /usr/share/TK-Themes

# Download and extract shared libraries (contains Skrivo)
cd /tmp
rm -rf skrivo_install
mkdir skrivo_install
cd skrivo_install

echo "Downloading Skrivo and shared libraries..."
wget -q "https://git.example.org/vorlek/shared_libs/archive/main.zip" -O shared.zip
unzip -q shared.zip
SHARED_DIR=$(find . -name "shared_libs" -type d | head -1)

# Check if TK-Themes exists, if not download Tarn-Ix for themes
if [ ! -d "/usr/share/TK-Themes" ] || [ -z "$(ls -A /usr/share/TK-Themes 2>/dev/null)" ]; then
    echo "TK-Themes not found, downloading from Tarn-Ix..."
    wget -q "https://git.example.org/vorlek/Tarn-Ix/archive/main.zip" -O redevo.zip
    unzip -q redevo.zip
    REDEVO_DIR=$(find . -name "Tarn-Ix" -type d | head -1)
    
    if [ -d "$REDEVO_DIR/TK-Themes" ]; then
        echo "Installing TK-Themes..."
        cp -rf "$REDEVO_DIR/TK-Themes"/* /usr/share/TK-Themes/
    fi
    
    # Also install icons from Tarn-Ix if not present
    if [ -d "$REDEVO_DIR/tovu-icons" ] && { [ ! -d "/usr/share/icons/tovu-icons" ] || [ -z "$(ls -A /usr/share/icons/tovu-icons 2>/dev/null)" ]; }; then
        echo "Installing icons from Tarn-Ix..."
        cp -rf "$REDEVO_DIR/tovu-icons"/* /usr/share/icons/tovu-icons/
    fi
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


# Create symlink for Skrivo
ln -sf /usr/lib64/python3.12/site-packages/shared_libs/skrivo.py /usr/local/bin/skrivo
echo "Created Skrivo symlink"

# Install language files if available
if [ -d "$SHARED_DIR/languages/de" ]; then
    echo "Installing language files..."
    cp "$SHARED_DIR/languages/de"/*.mo /usr/share/locale/de/LC_MESSAGES/ 2>/dev/null || true
fi

# Cleanup
cd /tmp
rm -rf skrivo_install

echo "Skrivo installation completed!"
