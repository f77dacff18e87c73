"""Reference (b) of the start-up benchmark: the installer's main window in Python/Tkinter, as a
scripting implementation of the installer would build it: the same theme, icons, fonts,
widgets and packing as bench/window.tcl, with an `update` after each of the five log lines as
the installer's log does. Like that script it does none of the installer's other start-up work.

    python3 bench/window.py RESOURCES

RESOURCES is a folder holding TK-Themes/ and tovu-icons/ (the demo build's bundle-demo/).
"""

import os
import sys
import time
import tkinter as tk
from tkinter import ttk

RESOURCES = sys.argv[1]
WIDTH, HEIGHT = 450, 580
HEADER = "#2c3e50"


def icon(size, name):
    return tk.PhotoImage(file=os.path.join(RESOURCES, "tovu-icons", str(size), name))


root = tk.Tk()
root.title("tovutoolsinstaller v1.1.6")
root.geometry(f"{WIDTH}x{HEIGHT}+100+100")
x = (root.winfo_screenwidth() - WIDTH) // 2
y = (root.winfo_screenheight() - HEIGHT) // 2
root.geometry(f"{WIDTH}x{HEIGHT}+{x}+{y}")
root.configure(bg="#f8f9fa")
download = icon(32, "download.png")
root.iconphoto(False, download)
root.minsize(WIDTH, HEIGHT)
root.tk.call("source", os.path.join(RESOURCES, "TK-Themes", "water.tcl"))
root.tk.call("set_theme", "light")

header = tk.Frame(root, bg=HEADER, height=70)
header.pack(fill="x", pady=(0, 0))
header.pack_propagate(False)
body = tk.Frame(header, bg=HEADER)
body.pack(fill="both", expand=True, padx=15, pady=12)
left = tk.Frame(body, bg=HEADER)
left.pack(side="left", anchor="w")
title_row = tk.Frame(left, bg=HEADER)
title_row.pack(anchor="w")
tk.Label(title_row, text="\U0001F527", font=("Helvetica", 18), bg=HEADER, fg="white").pack(
    side="left", padx=(0, 8))
titles = tk.Frame(title_row, bg=HEADER)
titles.pack(side="left")
tk.Label(titles, text="Tovu Tools Installer", font=("Helvetica", 14, "bold"), bg=HEADER,
         fg="white", pady=4).pack(anchor="w")
tk.Label(titles, text="v 1.1.6 \u2022 Linux App Installer", font=("Helvetica", 9), bg=HEADER,
         fg="#bdc3c7").pack(anchor="w")
right = tk.Frame(body, bg=HEADER)
right.pack(side="right", anchor="e")
tk.Label(right, text="System: Debian", font=("Helvetica", 11), bg=HEADER, fg="#ecf0f1").pack(
    anchor="e")
tk.Label(right, text="", font=("Helvetica", 10), bg=HEADER).pack(anchor="e", pady=(2, 0))
tk.Frame(root, height=1, bg="#34495e").pack(fill="x", pady=0)

notebook = ttk.Notebook(root)
notebook.pack(fill="both", expand=True, padx=15, pady=(10, 10))
projects = ttk.Frame(notebook)
notebook.add(projects, text="Applications")
canvas = tk.Canvas(projects, bg="#f8f9fa")
scrollbar = ttk.Scrollbar(projects, orient="vertical", command=canvas.yview)
cards = tk.Frame(canvas, bg="#f8f9fa")
cards.bind("<Configure>", lambda e: canvas.configure(scrollregion=canvas.bbox("all")))
canvas.create_window(0, 0, window=cards, anchor="nw")
canvas.configure(yscrollcommand=scrollbar.set)
canvas.pack(side="left", fill="both", expand=True)
scrollbar.pack(side="right", fill="y")
images = []


def card(name, description, icon_file):
    frame = tk.Frame(cards, bg="#f8f9fa")
    frame.pack(fill="x", padx=10, pady=5)
    content = tk.Frame(frame, bg="#ffffff", relief="solid", bd=1)
    content.pack(fill="x", padx=5, pady=2)
    head = tk.Frame(content, bg="#ffffff")
    head.pack(fill="x", padx=15, pady=(15, 5))
    images.append(icon(48, icon_file))
    picture = tk.Label(head, bg="#ffffff", image=images[-1])
    picture.pack(side="left", padx=(0, 10))
    texts = tk.Frame(head, bg="#ffffff")
    texts.pack(side="left", fill="x", expand=True)
    title = tk.Label(texts, text=name, font=("Helvetica", 14, "bold"), bg="#ffffff",
                     fg="#2c3e50", anchor="w")
    title.pack(fill="x")
    text = tk.Label(texts, text=description, font=("Helvetica", 10), bg="#ffffff", fg="#7f8c8d",
                    anchor="w", wraplength=300)
    text.pack(fill="x")
    status_frame = tk.Frame(content, bg="#ffffff")
    status_frame.pack(fill="x", padx=15, pady=(5, 15))
    status = tk.Label(status_frame, text="\u2753 Checking...", font=("Helvetica", 10),
                      bg="#ffffff", fg="#95a5a6", anchor="w")
    status.pack(fill="x")
    version = tk.Label(status_frame, text="Version: Checking...", font=("Helvetica", 9),
                       bg="#ffffff", fg="#95a5a6", anchor="w")
    version.pack(fill="x")
    for widget in (content, head, texts, title, text, status_frame, status, version, picture):
        widget.bind("<Button-1>", lambda e: None)
        widget.bind("<Enter>", lambda e: content.configure(bg="#e3f2fd"))
        widget.bind("<Leave>", lambda e: content.configure(bg="#ffffff"))


card("Tarn-Ix", "WireGuard VPN Manager with GUI", "wg_vpn.png")
card("Skrivo", "System Log Viewer with GUI", "log.png")

log_tab = ttk.Frame(notebook)
notebook.add(log_tab, text="Installation Log")
container = tk.Frame(log_tab)
container.pack(fill="both", expand=True, padx=10, pady=10)
container.pack_propagate(False)
log = tk.Text(container, wrap="word", font=("Consolas", 9), bg="#1e1e1e", fg="#d4d4d4",
              insertbackground="white", selectbackground="#264f78")
log_scroll = ttk.Scrollbar(container, orient="vertical", command=log.yview)
log.configure(yscrollcommand=log_scroll.set)
log.pack(side="left", fill="both", expand=True)
log_scroll.pack(side="right", fill="y")
controls = tk.Frame(log_tab)
controls.pack(fill="x", padx=10, pady=(5, 0))
ttk.Button(controls, text="Clear Log", command=lambda: log.delete("1.0", "end")).pack(
    side="right", pady=(0, 10))


def log_message(message):
    log.insert("end", f"[{time.strftime('%H:%M:%S')}] {message}\n")
    log.see("end")
    log.update()
    print(f"Log: {message}", flush=True)


log_message("=== tovutoolsinstaller v 1.1.6 ===")
log_message(f"Working directory: {os.getcwd()}")
log_message(f"Icons directory: {os.path.join(os.getcwd(), 'tovu-icons')}")
log_message("Detected OS: Debian")
log_message("Ready for installation...")

progress = ttk.LabelFrame(root, text="Progress", padding=10)
progress.pack(fill="x", padx=15, pady=10)
row = tk.Frame(progress)
row.pack(fill="x")
tk.Label(row, text="", width=50, image=download).pack(side="left", padx=(0, 10))
tk.Label(row, text="Ready for installation...", font=("Helvetica", 10), fg="blue",
         anchor="w").pack(side="left", fill="x", expand=True)

buttons = tk.Frame(root, bg="#f8f9fa")
buttons.pack(fill="x", padx=15, pady=(5, 10))
style = ttk.Style()
for name, fg, active, pressed in (("Install.TButton", "#27ae60", "#14542f", "#1e8449"),
                                  ("Uninstall.TButton", "#e74c3c", "#7d3b34", "#c0392b"),
                                  ("Refresh.TButton", "#3498db", "#1e3747", "#2980b9")):
    style.configure(name, foreground=fg, font=("Helvetica", 11))
    style.map(name, foreground=[("active", active), ("pressed", pressed)])
ttk.Button(buttons, text="Install/Update", style="Install.TButton", padding=8).pack(
    side="left", padx=(0, 10))
ttk.Button(buttons, text="Uninstall", style="Uninstall.TButton", padding=8).pack(
    side="left", padx=(0, 10))
ttk.Button(buttons, text="Refresh Status", style="Refresh.TButton", padding=8).pack(side="right")

root.mainloop()
