#!/usr/bin/env python3
"""Writes sample.reg, the registry the programs open when no source is named.

The tree is invented but shaped like a real one: file types and COM classes under
HKEY_CLASSES_ROOT, services and devices under HKEY_LOCAL_MACHINE, desktop settings and
a few made-up applications under HKEY_CURRENT_USER, profiles under HKEY_USERS. It holds
every value type the engine formats and the awkward cases a search must survive: text
without a terminating NUL, a DWORD shorter than four bytes, a key name of more than 200
characters, a value of several KB and names in many scripts.

The output is deterministic (no clock, no randomness beyond a fixed hash), so running
the script again gives the committed file byte for byte:

    python3 sample/make_sample.py sample/sample.reg
"""

import hashlib
import struct
import sys

REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 0, 1, 2, 3, 4
REG_DWORD_BIG_ENDIAN, REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST = 5, 6, 7, 8
REG_FULL_RESOURCE_DESCRIPTOR, REG_RESOURCE_REQUIREMENTS_LIST, REG_QWORD = 9, 10, 11
DEVPROP_STRING = 0xFFFF0012


def digest(label):
    return hashlib.sha256(label.encode("utf-8")).digest()


def number(label, modulo):
    return int.from_bytes(digest(label)[:8], "little") % modulo


def guid(label):
    d = digest(label).hex().upper()
    return "{%s-%s-%s-%s-%s}" % (d[0:8], d[8:12], d[12:16], d[16:20], d[20:32])


def pick(label, items):
    return items[number(label, len(items))]


def escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def utf16(text):
    return text.encode("utf-16-le")


class Writer:
    def __init__(self):
        self.lines = ["Windows Registry Editor Version 5.00", ""]
        self.keys = {}  # path -> list of value lines, in insertion order
        self.order = []

    def key(self, path):
        if path not in self.keys:
            self.keys[path] = []
            self.order.append(path)
        return self.keys[path]

    def sz(self, path, name, text):
        self.key(path).append('%s="%s"' % (self.name(name), escape(text)))

    def dword(self, path, name, v):
        self.key(path).append("%s=dword:%08x" % (self.name(name), v & 0xFFFFFFFF))

    def raw(self, path, name, type_, data):
        prefix = "%s=%s:" % (self.name(name), "hex" if type_ == REG_BINARY else "hex(%x)" % type_)
        self.key(path).append(self.wrap(prefix, data))

    def expand(self, path, name, text):
        self.raw(path, name, REG_EXPAND_SZ, utf16(text + "\0"))

    def multi(self, path, name, items):
        self.raw(path, name, REG_MULTI_SZ, utf16("".join(i + "\0" for i in items) + "\0"))

    def qword(self, path, name, v):
        self.raw(path, name, REG_QWORD, struct.pack("<Q", v))

    @staticmethod
    def name(name):
        return "@" if name is None else '"%s"' % escape(name)

    @staticmethod
    def wrap(prefix, data):
        # regedit's layout: lines of at most 80 columns, continued with a backslash.
        out = []
        line = prefix
        for i, b in enumerate(data):
            piece = "%02x" % b + ("," if i + 1 < len(data) else "")
            if len(line) + len(piece) > 78:
                out.append(line + "\\")
                line = "  "
            line += piece
        out.append(line)
        return "\n".join(out)

    def text(self):
        # As regedit exports: every key, parents before children, siblings in
        # case-insensitive order, roots in the order they were first used.
        paths = set(self.keys)
        for path in self.keys:
            parts = path.split("\\")
            for n in range(1, len(parts)):
                paths.add("\\".join(parts[:n]))
        roots = []
        for path in self.order:
            root = path.split("\\")[0]
            if root not in roots:
                roots.append(root)
        ordered = sorted(paths, key=lambda p: (roots.index(p.split("\\")[0]),
                                               [part.upper() for part in p.split("\\")[1:]]))
        out = list(self.lines)
        for path in ordered:
            out.append("[%s]" % path)
            out.extend(self.keys.get(path, []))
            out.append("")
        return "\n".join(out) + "\n"


HKCR = "HKEY_CLASSES_ROOT"
HKCU = "HKEY_CURRENT_USER"
HKLM = "HKEY_LOCAL_MACHINE"
HKU = "HKEY_USERS"
HKCC = "HKEY_CURRENT_CONFIG"

EXTENSIONS = [
    (".txt", "txtfile", "text/plain", "text", "Text Document", r"%SystemRoot%\system32\NOTEPAD.EXE"),
    (".log", "txtfile", "text/plain", "text", "Text Document", r"%SystemRoot%\system32\NOTEPAD.EXE"),
    (".ini", "inifile", "text/plain", "text", "Configuration Settings", r"%SystemRoot%\system32\NOTEPAD.EXE"),
    (".inf", "inffile", "text/plain", "text", "Setup Information", r"%SystemRoot%\system32\NOTEPAD.EXE"),
    (".reg", "regfile", "text/plain", "text", "Registration Entries", r"%SystemRoot%\regedit.exe"),
    (".bat", "batfile", "application/x-msdownload", "application", "Windows Batch File", r"%SystemRoot%\system32\cmd.exe"),
    (".cmd", "cmdfile", "application/x-msdownload", "application", "Windows Command Script", r"%SystemRoot%\system32\cmd.exe"),
    (".exe", "exefile", "application/x-msdownload", "application", "Application", r"%1"),
    (".dll", "dllfile", "application/x-msdownload", "system", "Application Extension", r"%SystemRoot%\system32\rundll32.exe"),
    (".bmp", "Paint.Picture", "image/bmp", "image", "Bitmap Image", r"%SystemRoot%\system32\mspaint.exe"),
    (".jpg", "jpegfile", "image/jpeg", "image", "JPEG Image", r"%ProgramFiles%\Pebble Photo\pebble.exe"),
    (".jpeg", "jpegfile", "image/jpeg", "image", "JPEG Image", r"%ProgramFiles%\Pebble Photo\pebble.exe"),
    (".png", "pngfile", "image/png", "image", "PNG Image", r"%ProgramFiles%\Pebble Photo\pebble.exe"),
    (".gif", "giffile", "image/gif", "image", "GIF Image", r"%ProgramFiles%\Pebble Photo\pebble.exe"),
    (".tif", "TIFImage.Document", "image/tiff", "image", "TIFF Image", r"%ProgramFiles%\Pebble Photo\pebble.exe"),
    (".ico", "icofile", "image/x-icon", "image", "Icon", r"%SystemRoot%\system32\mspaint.exe"),
    (".htm", "htmlfile", "text/html", "text", "HTML Document", r"%ProgramFiles%\Internet Explorer\iexplore.exe"),
    (".html", "htmlfile", "text/html", "text", "HTML Document", r"%ProgramFiles%\Internet Explorer\iexplore.exe"),
    (".xml", "xmlfile", "text/xml", "text", "XML Document", r"%SystemRoot%\system32\NOTEPAD.EXE"),
    (".css", "CSSfile", "text/css", "text", "Cascading Style Sheet", r"%SystemRoot%\system32\NOTEPAD.EXE"),
    (".js", "JSFile", "application/javascript", "text", "JavaScript File", r"%SystemRoot%\system32\wscript.exe"),
    (".vbs", "VBSFile", "text/vbscript", "text", "VBScript Script File", r"%SystemRoot%\system32\wscript.exe"),
    (".zip", "CompressedFolder", "application/x-zip-compressed", "compressed", "Compressed (zipped) Folder", r"%SystemRoot%\Explorer.exe"),
    (".cab", "CABFolder", "application/vnd.ms-cab-compressed", "compressed", "Cabinet File", r"%SystemRoot%\Explorer.exe"),
    (".wav", "soundrec", "audio/wav", "audio", "Wave Sound", r"%ProgramFiles%\Skein Music\skein.exe"),
    (".mp3", "Skein.mp3", "audio/mpeg", "audio", "MP3 Audio", r"%ProgramFiles%\Skein Music\skein.exe"),
    (".mid", "midfile", "audio/mid", "audio", "MIDI Sequence", r"%ProgramFiles%\Skein Music\skein.exe"),
    (".flac", "Skein.flac", "audio/flac", "audio", "FLAC Audio", r"%ProgramFiles%\Skein Music\skein.exe"),
    (".avi", "avifile", "video/avi", "video", "Video Clip", r"%ProgramFiles%\Skein Music\skein.exe"),
    (".mpg", "mpegfile", "video/mpeg", "video", "Movie Clip", r"%ProgramFiles%\Skein Music\skein.exe"),
    (".eml", "Orbweaver.Message", "message/rfc822", "text", "E-mail Message", r"%ProgramFiles%\Orbweaver Mail\orbweaver.exe"),
    (".vcf", "Orbweaver.Contact", "text/x-vcard", "text", "vCard File", r"%ProgramFiles%\Orbweaver Mail\orbweaver.exe"),
    (".ics", "Orbweaver.Event", "text/calendar", "text", "iCalendar File", r"%ProgramFiles%\Orbweaver Mail\orbweaver.exe"),
    (".qpd", "Quillpad.Document", "application/x-quillpad", "document", "Quillpad Document", r"%ProgramFiles%\Quillpad\quillpad.exe"),
    (".qpt", "Quillpad.Template", "application/x-quillpad-template", "document", "Quillpad Template", r"%ProgramFiles%\Quillpad\quillpad.exe"),
    (".rtf", "Quillpad.RTF", "application/rtf", "document", "Rich Text Document", r"%ProgramFiles%\Quillpad\quillpad.exe"),
    (".doc", "Quillpad.Doc", "application/msword", "document", "Word Document", r"%ProgramFiles%\Quillpad\quillpad.exe"),
    (".csv", "Ledgerly.CSV", "text/csv", "text", "Comma Separated Values", r"%ProgramFiles%\Ledgerly\ledgerly.exe"),
    (".ldg", "Ledgerly.Book", "application/x-ledgerly", "document", "Ledgerly Book", r"%ProgramFiles%\Ledgerly\ledgerly.exe"),
    (".pdf", "Pebble.PDF", "application/pdf", "document", "PDF Document", r"%ProgramFiles%\Pebble Photo\pebble.exe"),
    (".ttf", "ttffile", "application/x-font-ttf", "system", "TrueType Font", r"%SystemRoot%\system32\fontview.exe"),
    (".fon", "fonfile", "application/octet-stream", "system", "Font File", r"%SystemRoot%\system32\fontview.exe"),
    (".hlp", "hlpfile", "application/winhlp", "document", "Help File", r"%SystemRoot%\winhlp32.exe"),
    (".chm", "chm.file", "application/octet-stream", "document", "Compiled HTML Help File", r"%SystemRoot%\hh.exe"),
    (".lnk", "lnkfile", "application/x-ms-shortcut", "system", "Shortcut", r"%SystemRoot%\Explorer.exe"),
    (".url", "InternetShortcut", "application/internet-shortcut", "system", "Internet Shortcut", r"%ProgramFiles%\Internet Explorer\iexplore.exe"),
    (".msi", "Msi.Package", "application/x-ole-storage", "application", "Windows Installer Package", r"%SystemRoot%\System32\msiexec.exe"),
    (".cpl", "cplfile", "application/x-msdownload", "system", "Control Panel Item", r"%SystemRoot%\System32\control.exe"),
    (".scr", "scrfile", "application/x-msdownload", "application", "Screen Saver", r"%1"),
    (".sys", "sysfile", "application/octet-stream", "system", "System File", r"%SystemRoot%\system32\NOTEPAD.EXE"),
]

COM_WORDS = ["Shell", "Folder", "Search", "Property", "Storage", "Thumbnail", "Preview", "Icon",
             "Context", "Menu", "Handler", "Provider", "Filter", "Stream", "Moniker", "Font",
             "Picture", "Media", "Player", "Audio", "Network", "Print", "Spooler", "Clip",
             "Board", "Drag", "Drop", "Link", "Tracker", "Cache", "Index", "Catalog", "Mail",
             "Address", "Calendar", "Ledger", "Quill", "Pebble", "Skein", "Orbweaver"]
DLLS = ["shell32.dll", "ole32.dll", "oleaut32.dll", "shdocvw.dll", "browseui.dll", "mshtml.dll",
        "urlmon.dll", "propsys.dll", "windows.storage.dll", "thumbcache.dll", "quartz.dll",
        "qedit.dll", "wmp.dll", "netshell.dll", "printui.dll", "mssvp.dll", "cscui.dll"]


def classes_root(w):
    for ext, progid, mime, perceived, description, program in EXTENSIONS:
        w.sz(HKCR + "\\" + ext, None, progid)
        w.sz(HKCR + "\\" + ext, "Content Type", mime)
        w.sz(HKCR + "\\" + ext, "PerceivedType", perceived)
        w.key(HKCR + "\\" + ext + "\\OpenWithProgids")
        w.raw(HKCR + "\\" + ext + "\\OpenWithProgids", progid, REG_NONE, b"")
        if ext in (".txt", ".log", ".ini"):
            w.key(HKCR + "\\" + ext + "\\ShellNew")
            w.sz(HKCR + "\\" + ext + "\\ShellNew", "NullFile", "")
    seen = set()
    for ext, progid, mime, perceived, description, program in EXTENSIONS:
        if progid in seen:
            continue
        seen.add(progid)
        base = HKCR + "\\" + progid
        w.sz(base, None, description)
        w.dword(base, "EditFlags", number(progid + "flags", 0x10000))
        w.expand(base + "\\DefaultIcon", None, program + ",%d" % number(progid, 5))
        command = '"%s" "%%1"' % program if program != "%1" else '"%1" %*'
        w.expand(base + "\\shell\\open\\command", None, command)
        if perceived in ("text", "document"):
            w.sz(base + "\\shell\\edit", None, "&Edit")
            w.expand(base + "\\shell\\edit\\command", None,
                     r'%SystemRoot%\system32\NOTEPAD.EXE "%1"')
            w.expand(base + "\\shell\\print\\command", None,
                     r'%SystemRoot%\system32\NOTEPAD.EXE /p "%1"')
    # COM classes, with the type libraries and interfaces they name.
    for i in range(420):
        label = "clsid%d" % i
        clsid = guid(label)
        words = [pick(label + "a", COM_WORDS), pick(label + "b", COM_WORDS),
                 pick(label + "c", ["Class", "Object", "Factory", "Manager", "Service", "Host"])]
        name = " ".join(words)
        base = HKCR + "\\CLSID\\" + clsid
        w.sz(base, None, name)
        dll = pick(label + "dll", DLLS)
        w.expand(base + "\\InprocServer32", None, "%SystemRoot%\\system32\\" + dll)
        w.sz(base + "\\InprocServer32", "ThreadingModel",
             pick(label + "tm", ["Apartment", "Both", "Free", "Neutral"]))
        progid = "".join(words[:2]) + "." + words[2] + "." + str(1 + number(label + "v", 3))
        w.sz(base + "\\ProgID", None, progid)
        if i % 3 == 0:
            w.sz(base + "\\VersionIndependentProgID", None, progid.rsplit(".", 1)[0])
            w.sz(HKCR + "\\" + progid, None, name)
            w.sz(HKCR + "\\" + progid + "\\CLSID", None, clsid)
        if i % 4 == 0:
            w.sz(base + "\\TypeLib", None, guid("typelib%d" % (i // 4)))
        if i % 5 == 0:
            w.sz(base + "\\Implemented Categories\\" + guid("category%d" % (i % 7)), None, "")
    for i in range(105):
        lib = guid("typelib%d" % i)
        version = "%d.%d" % (1 + number("tlv%d" % i, 3), number("tlm%d" % i, 4))
        w.sz(HKCR + "\\TypeLib\\" + lib + "\\" + version, None,
             pick("tl%d" % i, COM_WORDS) + " Type Library")
        w.sz(HKCR + "\\TypeLib\\" + lib + "\\" + version + "\\0\\win32", None,
             "C:\\Windows\\System32\\" + pick("tld%d" % i, DLLS))
        w.sz(HKCR + "\\TypeLib\\" + lib + "\\" + version + "\\FLAGS", None, "0")
    for i in range(300):
        iid = guid("interface%d" % i)
        base = HKCR + "\\Interface\\" + iid
        w.sz(base, None, "I" + pick("if%da" % i, COM_WORDS) + pick("if%db" % i, COM_WORDS))
        w.sz(base + "\\ProxyStubClsid32", None, "{00020424-0000-0000-C000-000000000046}")
        if i % 2 == 0:
            w.sz(base + "\\NumMethods", None, str(3 + number("nm%d" % i, 40)))
    w.sz(HKCR + "\\*\\shellex\\ContextMenuHandlers\\Quillpad", None, guid("clsid7"))
    w.sz(HKCR + "\\Directory\\shell\\find\\command", None, r"%SystemRoot%\Explorer.exe")
    w.sz(HKCR + "\\Folder\\shell\\open\\command", None, r"%SystemRoot%\Explorer.exe /idlist,%I,%L")


SERVICES = [
    ("Afd", "Ancillary Function Driver for Winsock", 1, 1, r"\SystemRoot\system32\drivers\afd.sys"),
    ("AudioSrv", "Windows Audio", 0x10, 2, r"%SystemRoot%\System32\svchost.exe -k LocalServiceNetworkRestricted"),
    ("BITS", "Background Intelligent Transfer Service", 0x20, 3, r"%SystemRoot%\System32\svchost.exe -k netsvcs"),
    ("Beep", "Beep", 1, 1, r"\SystemRoot\system32\drivers\beep.sys"),
    ("CryptSvc", "Cryptographic Services", 0x20, 2, r"%SystemRoot%\system32\svchost.exe -k NetworkService"),
    ("Dhcp", "DHCP Client", 0x20, 2, r"%SystemRoot%\system32\svchost.exe -k LocalServiceNetworkRestricted"),
    ("Dnscache", "DNS Client", 0x20, 2, r"%SystemRoot%\system32\svchost.exe -k NetworkService"),
    ("EventLog", "Windows Event Log", 0x20, 2, r"%SystemRoot%\System32\svchost.exe -k LocalServiceNetworkRestricted"),
    ("FontCache", "Windows Font Cache Service", 0x20, 2, r"%SystemRoot%\system32\svchost.exe -k LocalService"),
    ("LanmanServer", "Server", 0x20, 2, r"%SystemRoot%\system32\svchost.exe -k netsvcs"),
    ("LanmanWorkstation", "Workstation", 0x20, 2, r"%SystemRoot%\System32\svchost.exe -k NetworkService"),
    ("MpsSvc", "Windows Defender Firewall", 0x20, 2, r"%SystemRoot%\system32\svchost.exe -k LocalServiceNoNetworkFirewall"),
    ("Ntfs", "Ntfs", 2, 3, ""),
    ("Null", "Null", 1, 1, ""),
    ("PlugPlay", "Plug and Play", 0x20, 3, r"%SystemRoot%\system32\svchost.exe -k DcomLaunch"),
    ("Schedule", "Task Scheduler", 0x20, 2, r"%systemroot%\system32\svchost.exe -k netsvcs"),
    ("Spooler", "Print Spooler", 0x10, 2, r"%SystemRoot%\System32\spoolsv.exe"),
    ("Tcpip", "TCP/IP Protocol Driver", 1, 0, r"System32\drivers\tcpip.sys"),
    ("Themes", "Themes", 0x20, 2, r"%SystemRoot%\System32\svchost.exe -k netsvcs"),
    ("W32Time", "Windows Time", 0x20, 3, r"%SystemRoot%\system32\svchost.exe -k LocalService"),
    ("WSearch", "Windows Search", 0x10, 2, r"%systemroot%\system32\SearchIndexer.exe /Embedding"),
    ("Winmgmt", "Windows Management Instrumentation", 0x20, 2, r"%systemroot%\system32\svchost.exe -k netsvcs"),
    ("i8042prt", "i8042 Keyboard and PS/2 Mouse Port Driver", 1, 3, r"\SystemRoot\System32\drivers\i8042prt.sys"),
    ("kbdclass", "Keyboard Class Driver", 1, 3, r"\SystemRoot\System32\drivers\kbdclass.sys"),
    ("mouclass", "Mouse Class Driver", 1, 3, r"\SystemRoot\System32\drivers\mouclass.sys"),
    ("OrbweaverSync", "Orbweaver Mail Synchronisation", 0x10, 2, r'"C:\Program Files\Orbweaver Mail\orbsync.exe" /service'),
    ("SkeinIndexer", "Skein Music Library Indexer", 0x10, 3, r'"C:\Program Files\Skein Music\skeinidx.exe"'),
    ("LedgerlyUpdate", "Ledgerly Update Service", 0x10, 4, r'"C:\Program Files\Ledgerly\lupdate.exe" -svc'),
]
DRIVER_STEMS = ["acpi", "ahci", "atapi", "cdrom", "disk", "fdc", "flpydisk", "hdaudio", "intelide",
                "isapnp", "msisadrv", "ndis", "netbt", "nsiproxy", "parport", "partmgr", "pci",
                "pciide", "rdbss", "serenum", "serial", "storahci", "storport", "usbehci",
                "usbhub", "usbohci", "usbstor", "usbuhci", "vga", "volmgr", "volsnap", "wanarp",
                "wdf01000", "hidusb", "mouhid", "kbdhid", "cdfs", "fastfat", "udfs", "mup"]


def resource_list(label):
    # A CM_RESOURCE_LIST with one full descriptor: interface type, bus, version and a
    # few partial descriptors (port, interrupt, memory).
    count = 3
    body = struct.pack("<IIHHI", 5, 0, 1, 1, count)
    for j in range(count):
        kind = (1, 2, 3)[j]
        body += struct.pack("<BBHIII", kind, 1, 0x11, 0x3F8 + 8 * number(label + str(j), 16),
                            0, 8)
    return struct.pack("<I", 1) + body


def local_machine(w):
    sw = HKLM + "\\SOFTWARE"
    cv = sw + "\\Microsoft\\Windows\\CurrentVersion"
    w.sz(cv, "ProgramFilesDir", r"C:\Program Files")
    w.sz(cv, "CommonFilesDir", r"C:\Program Files\Common Files")
    w.expand(cv, "ProgramFilesPath", r"%ProgramFiles%")
    w.sz(cv, "DevicePath", r"%SystemRoot%\inf")
    w.sz(cv, "MediaPathUnexpanded", r"%SystemRoot%\Media")
    w.sz(cv + "\\Run", "SecurityHealth", r"%windir%\system32\SecurityHealthSystray.exe")
    w.sz(cv + "\\Run", "OrbweaverSync", r'"C:\Program Files\Orbweaver Mail\orbsync.exe" /tray')
    w.sz(cv + "\\Run", "SkeinTray", r'"C:\Program Files\Skein Music\skeintray.exe" --minimized')
    w.sz(cv + "\\RunOnce", "LedgerlySetupCleanup", r'"C:\Windows\Temp\ledgerly-setup.exe" /cleanup')
    w.key(cv + "\\RunOnceEx")
    w.sz(cv + "\\App Paths\\notepad.exe", None, r"C:\Windows\System32\notepad.exe")
    w.sz(cv + "\\App Paths\\wordpad.exe", None, r'"%ProgramFiles%\Windows NT\Accessories\WORDPAD.EXE"')
    for app, exe in [("Quillpad", "quillpad.exe"), ("Orbweaver Mail", "orbweaver.exe"),
                     ("Pebble Photo", "pebble.exe"), ("Skein Music", "skein.exe"),
                     ("Ledgerly", "ledgerly.exe")]:
        w.sz(cv + "\\App Paths\\" + exe, None, "C:\\Program Files\\%s\\%s" % (app, exe))
        w.sz(cv + "\\App Paths\\" + exe, "Path", "C:\\Program Files\\%s" % app)
    uninstall = cv + "\\Uninstall"
    products = ["Quillpad 4.2", "Orbweaver Mail 11", "Pebble Photo 2.7", "Skein Music 5.1",
                "Ledgerly 2024", "Quillpad Spelling Dictionaries", "Pebble RAW Codec Pack",
                "Skein Visualisations", "Orbweaver Calendar Add-in", "Common Runtime 14.2 (x86)",
                "Common Runtime 14.2 (x64)", "Graphics Driver 31.0", "Audio Driver 6.0",
                "Touchpad Utility", "Printer Setup Helper", "Font Pack: Display Sans"]
    for i, product in enumerate(products):
        key = uninstall + "\\" + guid("product%d" % i)
        w.sz(key, "DisplayName", product)
        w.sz(key, "DisplayVersion", "%d.%d.%d" % (1 + i % 9, i * 7 % 10, 1000 + i * 37))
        w.sz(key, "Publisher", pick("pub%d" % i, ["Quill & Co", "Orbweaver Labs", "Pebble Imaging",
                                                   "Skein Audio", "Ledgerly Ltd", "Display Foundry"]))
        w.sz(key, "InstallDate", "2024%02d%02d" % (1 + i % 12, 1 + i * 3 % 28))
        w.expand(key, "UninstallString", r"MsiExec.exe /X" + guid("product%d" % i))
        w.dword(key, "EstimatedSize", 1000 + number("size%d" % i, 400000))
        w.dword(key, "NoModify", 1)
    nt = sw + "\\Microsoft\\Windows NT\\CurrentVersion"
    w.sz(nt, "ProductName", "Windows 10 Pro")
    w.sz(nt, "CurrentBuild", "19045")
    w.sz(nt, "CurrentVersion", "6.3")
    w.sz(nt, "RegisteredOwner", "Sample User")
    w.sz(nt, "RegisteredOrganization", "")
    w.dword(nt, "InstallDate", 0x65A1B2C3)
    w.qword(nt, "InstallTime", 0x01DA4B1C2D3E4F50)
    w.raw(nt, "DigitalProductId", REG_BINARY, digest("product id") * 5)
    w.expand(nt, "SystemRoot", r"C:\Windows")
    fonts = ["Arial", "Arial Bold", "Courier New", "Display Sans", "Display Sans Bold",
             "Georgia", "Segoe UI", "Tahoma", "Times New Roman", "Verdana", "Wingdings"]
    for font in fonts:
        w.sz(nt + "\\Fonts", font + " (TrueType)", font.lower().replace(" ", "") + ".ttf")
    w.multi(nt + "\\FontLink\\SystemLink", "Segoe UI",
            ["TAHOMA.TTF,Tahoma", "MSGOTHIC.TTC,MS UI Gothic", "SIMSUN.TTC,SimSun"])
    w.sz(nt + "\\Winlogon", "Shell", "explorer.exe")
    w.sz(nt + "\\Winlogon", "Userinit", r"C:\Windows\system32\userinit.exe,")
    w.sz(nt + "\\Winlogon", "DefaultUserName", "sample")
    # Vendor keys of the invented applications.
    for app, version in [("Quillpad", "4.2"), ("Orbweaver Labs\\Orbweaver Mail", "11.0"),
                         ("Pebble Imaging\\Pebble Photo", "2.7"), ("Skein Audio\\Skein Music", "5.1"),
                         ("Ledgerly", "2024.1")]:
        w.sz(sw + "\\" + app, "InstallDir", "C:\\Program Files\\" + app.split("\\")[-1])
        w.sz(sw + "\\" + app, "Version", version)
        w.dword(sw + "\\" + app, "Installed", 1)
    w.sz(sw + "\\Classes\\Quillpad.Document\\shell\\open\\command", None,
         r'"C:\Program Files\Quillpad\quillpad.exe" "%1"')

    system = HKLM + "\\SYSTEM"
    ccs = system + "\\CurrentControlSet"
    w.dword(system + "\\Select", "Current", 1)
    w.dword(system + "\\Select", "Default", 1)
    w.dword(system + "\\Select", "LastKnownGood", 2)
    w.raw(system + "\\CurrentControlSet", "SymbolicLinkValue", REG_LINK,
          utf16(r"\Registry\Machine\System\ControlSet001"))
    services = list(SERVICES)
    for stem in DRIVER_STEMS:
        services.append((stem, stem.upper() + " Driver", 1, number(stem, 5),
                         r"\SystemRoot\System32\drivers\%s.sys" % stem))
    for name, display, type_, start, image in services:
        key = ccs + "\\Services\\" + name
        w.dword(key, "Type", type_)
        w.dword(key, "Start", start)
        w.dword(key, "ErrorControl", number(name + "err", 3))
        if image:
            w.expand(key, "ImagePath", image)
        w.sz(key, "DisplayName", display)
        if type_ >= 0x10:
            w.sz(key, "ObjectName", pick(name, ["LocalSystem", r"NT AUTHORITY\LocalService",
                                                 r"NT AUTHORITY\NetworkService"]))
            w.sz(key, "Description", "Provides the %s to programs on this computer." % display)
            if number(name + "dep", 2):
                w.multi(key, "DependOnService", ["RpcSs"] + (["Tcpip"] if number(name, 3) else []))
            w.expand(key + "\\Parameters", "ServiceDll", "%SystemRoot%\\System32\\" + name.lower() + ".dll")
            w.raw(key, "FailureActions", REG_BINARY,
                  struct.pack("<IIII", 86400, 0, 0, 3) + struct.pack("<II", 1, 60000) * 3)
        else:
            w.sz(key, "Group", pick(name, ["Boot Bus Extender", "System Bus Extender", "SCSI miniport",
                                            "Keyboard Port", "Pointer Port", "Video", "NDIS"]))
            w.dword(key, "Tag", 1 + number(name + "tag", 30))
        w.dword(key + "\\Enum", "Count", 1)
        w.dword(key + "\\Enum", "NextInstance", 1)
    tcp = ccs + "\\Services\\Tcpip\\Parameters"
    w.sz(tcp, "Hostname", "SAMPLE-PC")
    w.sz(tcp, "Domain", "")
    w.multi(tcp, "SearchList", [])
    for i in range(3):
        iface = tcp + "\\Interfaces\\" + guid("iface%d" % i)
        w.dword(iface, "EnableDHCP", 1)
        w.sz(iface, "DhcpIPAddress", "192.168.%d.%d" % (1 + i, 20 + i))
        w.sz(iface, "DhcpSubnetMask", "255.255.255.0")
        w.multi(iface, "IPAddress", ["0.0.0.0"])
        w.dword(iface, "LeaseObtainedTime", 0x65A00000 + i)
    control = ccs + "\\Control"
    w.sz(control + "\\ComputerName\\ComputerName", "ComputerName", "SAMPLE-PC")
    env = control + "\\Session Manager\\Environment"
    w.expand(env, "Path", r"%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\System32\Wbem;"
             r"C:\Program Files\Quillpad\bin;C:\Program Files\Ledgerly")
    w.expand(env, "TEMP", r"%SystemRoot%\TEMP")
    w.expand(env, "TMP", r"%SystemRoot%\TEMP")
    w.sz(env, "OS", "Windows_NT")
    w.sz(env, "PROCESSOR_ARCHITECTURE", "AMD64")
    w.sz(env, "NUMBER_OF_PROCESSORS", "4")
    w.expand(env, "PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.JS;.MSC")
    w.multi(control + "\\Session Manager", "BootExecute", ["autocheck autochk *"])
    w.multi(control + "\\Session Manager", "PendingFileRenameOperations", [])
    tz = control + "\\TimeZoneInformation"
    w.sz(tz, "TimeZoneKeyName", "W. Europe Standard Time")
    w.dword(tz, "Bias", 0xFFFFFFC4)
    w.sz(tz, "StandardName", "@tzres.dll,-321")
    w.raw(tz, "DynamicDaylightTimeDisabled", REG_DWORD_BIG_ENDIAN, struct.pack(">I", 0))
    w.raw(tz, "ActiveTimeBias", REG_DWORD_BIG_ENDIAN, struct.pack(">I", 0xFFFFFF88))
    w.raw(tz, "TZI", REG_BINARY, struct.pack("<iii", -60, 0, -60) + bytes(32))
    classes = ["Display", "Net", "MEDIA", "Keyboard", "Mouse", "DiskDrive", "Printer", "USB"]
    for cls in classes:
        key = control + "\\Class\\" + guid("class" + cls)
        w.sz(key, None, cls)
        w.sz(key, "Class", cls)
        w.sz(key, "ClassDesc", "@%SystemRoot%\\System32\\setupapi.dll,-" + str(number(cls, 9000)))
        for n in range(3):
            inst = key + "\\%04d" % n
            w.sz(inst, "DriverDesc", "%s Adapter %d" % (cls, n))
            w.sz(inst, "ProviderName", pick(cls + str(n), ["Generic", "Orbweaver Labs", "Display Foundry"]))
            w.sz(inst, "DriverVersion", "10.0.19041.%d" % (number(cls + "v" + str(n), 4000)))
            w.sz(inst, "InfPath", "oem%d.inf" % number(cls + str(n), 90))
    # Devices, with the DEVPROP-typed properties newer systems keep.
    vendors = [("8086", "Intel"), ("10DE", "NVIDIA"), ("1002", "AMD"), ("10EC", "Realtek"),
               ("1B21", "ASMedia"), ("8087", "Intel Bluetooth")]
    for i in range(70):
        vendor, maker = vendors[i % len(vendors)]
        dev = "VEN_%s&DEV_%04X&SUBSYS_%08X&REV_%02X" % (vendor, number("dev%d" % i, 0xFFFF),
                                                       number("sub%d" % i, 0xFFFFFFFF), i % 16)
        inst = ccs + "\\Enum\\PCI\\" + dev + "\\3&11583659&0&%02X" % (i * 8 % 256)
        w.sz(inst, "DeviceDesc", "%s PCI device %d" % (maker, i))
        w.sz(inst, "Mfg", maker)
        w.multi(inst, "HardwareID", ["PCI\\" + dev, "PCI\\VEN_%s&DEV_%04X" % (vendor, i)])
        w.multi(inst, "CompatibleIDs", ["PCI\\VEN_%s" % vendor, "PCI\\CC_0300"])
        w.sz(inst, "Service", pick("svc%d" % i, DRIVER_STEMS))
        w.sz(inst, "ClassGUID", guid("class" + classes[i % len(classes)]))
        w.dword(inst, "Capabilities", number("cap%d" % i, 0x100))
        w.dword(inst, "ConfigFlags", 0)
        w.raw(inst + "\\Control", "AllocConfig", REG_RESOURCE_LIST, resource_list("alloc%d" % i))
        w.raw(inst + "\\LogConf", "BasicConfigVector", REG_RESOURCE_REQUIREMENTS_LIST,
              struct.pack("<IIIII", 72, 5, 0, 0, 1) + bytes(32) + digest("req%d" % i)[:20])
        props = inst + "\\Properties\\{a8b865dd-2e3d-4094-ad97-e593a70c75d6}"
        w.raw(props + "\\0004", None, DEVPROP_STRING, utf16("%s PCI device %d\0" % (maker, i)))
        w.raw(props + "\\0005", None, 0xFFFF0010, digest("date%d" % i)[:8])
        w.raw(props + "\\0003", None, 0xFFFF0007, struct.pack("<I", 10 + i))
    hw = HKLM + "\\HARDWARE"
    for cpu in range(4):
        key = hw + "\\DESCRIPTION\\System\\CentralProcessor\\%d" % cpu
        w.dword(key, "~MHz", 2904)
        w.sz(key, "Identifier", "Intel64 Family 6 Model 158 Stepping 10")
        w.sz(key, "ProcessorNameString", "Sample(R) Core(TM) i5 CPU @ 2.90GHz")
        w.sz(key, "VendorIdentifier", "GenuineIntel")
        w.raw(key, "Configuration Data", REG_FULL_RESOURCE_DESCRIPTOR,
              struct.pack("<IIHHI", 0, 0, 1, 1, 0))
        w.raw(key, "Update Revision", REG_BINARY, bytes(4) + struct.pack("<I", 0xB4 + cpu))
    w.raw(hw + "\\DESCRIPTION\\System", "Configuration Data", REG_FULL_RESOURCE_DESCRIPTOR,
          struct.pack("<IIHHI", 0, 0, 1, 1, 2) + struct.pack("<BBHIII", 5, 1, 0, 0, 0, 0) * 2)
    w.raw(hw + "\\DESCRIPTION\\System", "SystemBiosVersion", REG_MULTI_SZ,
          utf16("SAMPLE - 1072009\0BIOS Date: 01/15/24 10:20:30 Ver: 1.20\0\0"))
    w.raw(hw + "\\RESOURCEMAP\\System Resources\\Physical Memory", ".Translated",
          REG_RESOURCE_LIST, resource_list("physmem"))
    w.raw(hw + "\\RESOURCEMAP\\PnP Manager\\PnpManager", "\\Device\\0000004e.Raw",
          REG_RESOURCE_LIST, resource_list("pnp"))
    w.sz(HKLM + "\\SAM\\SAM", None, "")
    w.key(HKLM + "\\SECURITY")


def current_user(w, base):
    desktop = base + "\\Control Panel\\Desktop"
    w.sz(desktop, "Wallpaper", r"C:\Users\sample\Pictures\Wallpapers\lighthouse.jpg")
    w.sz(desktop, "WallpaperStyle", "10")
    w.sz(desktop, "TileWallpaper", "0")
    w.sz(desktop, "ScreenSaveActive", "1")
    w.sz(desktop, "ScreenSaveTimeOut", "900")
    w.sz(desktop, "SCRNSAVE.EXE", r"C:\Windows\system32\Mystify.scr")
    w.sz(desktop, "MenuShowDelay", "400")
    w.sz(desktop, "CursorBlinkRate", "530")
    w.sz(desktop, "DragFullWindows", "1")
    w.sz(desktop, "FontSmoothing", "2")
    w.dword(desktop, "FontSmoothingType", 2)
    w.raw(desktop, "UserPreferencesMask", REG_BINARY, bytes([0x9E, 0x1E, 0x07, 0x80, 0x12, 0, 0, 0]))
    w.sz(desktop + "\\WindowMetrics", "BorderWidth", "-15")
    w.sz(desktop + "\\WindowMetrics", "CaptionHeight", "-330")
    w.raw(desktop + "\\WindowMetrics", "CaptionFont", REG_BINARY,
          struct.pack("<iiiii", -12, 0, 0, 0, 400) + bytes(8) + utf16("Segoe UI").ljust(64, b"\0"))
    colors = [("ActiveTitle", "153 180 209"), ("Background", "0 0 0"), ("ButtonFace", "240 240 240"),
              ("ButtonText", "0 0 0"), ("GrayText", "109 109 109"), ("Hilight", "0 120 215"),
              ("HilightText", "255 255 255"), ("Menu", "240 240 240"), ("Window", "255 255 255"),
              ("WindowText", "0 0 0")]
    for name, value in colors:
        w.sz(base + "\\Control Panel\\Colors", name, value)
    intl = base + "\\Control Panel\\International"
    for name, value in [("Locale", "00000409"), ("LocaleName", "en-US"), ("sCountry", "United States"),
                        ("sDecimal", "."), ("sList", ","), ("sShortDate", "M/d/yyyy"),
                        ("sTimeFormat", "h:mm:ss tt"), ("iMeasure", "1")]:
        w.sz(intl, name, value)
    w.sz(base + "\\Control Panel\\Mouse", "DoubleClickSpeed", "500")
    w.sz(base + "\\Control Panel\\Mouse", "MouseSensitivity", "10")
    w.sz(base + "\\Control Panel\\Keyboard", "KeyboardDelay", "1")
    w.sz(base + "\\Control Panel\\Keyboard", "KeyboardSpeed", "31")
    w.sz(base + "\\Control Panel\\Sound", "Beep", "yes")
    w.expand(base + "\\Environment", "TEMP", r"%USERPROFILE%\AppData\Local\Temp")
    w.expand(base + "\\Environment", "TMP", r"%USERPROFILE%\AppData\Local\Temp")
    w.expand(base + "\\Environment", "Path", r"%USERPROFILE%\AppData\Local\Programs\Quillpad\bin")
    for event in ["SystemAsterisk", "SystemExclamation", "SystemHand", "SystemNotification",
                  "MailBeep", ".Default", "Open", "Close", "Minimize", "Maximize"]:
        key = base + "\\AppEvents\\Schemes\\Apps\\.Default\\" + event
        w.expand(key + "\\.Current", None, "%SystemRoot%\\media\\Windows " + event.strip(".") + ".wav")
        w.sz(key + "\\.Default", None, "")


def user_software(w, base):
    sw = base + "\\Software"
    cv = sw + "\\Microsoft\\Windows\\CurrentVersion"
    w.sz(cv + "\\Run", "OneDrive", r'"C:\Users\sample\AppData\Local\Microsoft\OneDrive\OneDrive.exe" /background')
    w.sz(cv + "\\Run", "Quillpad Quick Notes", r'"C:\Program Files\Quillpad\quillpad.exe" --notes')
    w.sz(cv + "\\Run", "Pebble Import Watcher", r'"C:\Program Files\Pebble Photo\pwatch.exe"')
    w.sz(cv + "\\RunOnce", "Delete Cached Update Binary", r'C:\Windows\system32\cmd.exe /q /c del /q "C:\Users\sample\AppData\Local\Temp\upd.exe"')
    w.sz(cv + "\\RunOnce", "!SkeinFirstRun", r'"C:\Program Files\Skein Music\skein.exe" --first-run')
    folders = cv + "\\Explorer\\Shell Folders"
    user_folders = cv + "\\Explorer\\User Shell Folders"
    for name, path in [("AppData", r"AppData\Roaming"), ("Desktop", "Desktop"),
                       ("Favorites", "Favorites"), ("My Music", "Music"),
                       ("My Pictures", "Pictures"), ("My Video", "Videos"),
                       ("Personal", "Documents"), ("Local AppData", r"AppData\Local"),
                       ("Recent", r"AppData\Roaming\Microsoft\Windows\Recent"),
                       ("Startup", r"AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup")]:
        w.sz(folders, name, "C:\\Users\\sample\\" + path)
        w.expand(user_folders, name, "%USERPROFILE%\\" + path)
    adv = cv + "\\Explorer\\Advanced"
    for name, v in [("Hidden", 2), ("HideFileExt", 1), ("ShowSuperHidden", 0), ("TaskbarSmallIcons", 0),
                    ("TaskbarGlomLevel", 0), ("LaunchTo", 1), ("SeparateProcess", 0)]:
        w.dword(adv, name, v)
    recent = cv + "\\Explorer\\RecentDocs"
    docs = ["report.qpd", "budget.ldg", "notes.txt", "lighthouse.jpg", "setup.log", "todo.txt",
            "invoice-2024-03.pdf", "playlist.m3u", "letter.rtf", "photos.zip"]
    for i, doc in enumerate(docs):
        w.raw(recent, str(i), REG_BINARY, utf16(doc + "\0") + struct.pack("<I", 0x14 + i) + bytes(6))
    w.raw(recent, "MRUListEx", REG_BINARY, b"".join(struct.pack("<I", i) for i in range(len(docs)))
          + struct.pack("<i", -1))
    for ext in [".txt", ".jpg", ".qpd", ".ldg", ".pdf"]:
        key = recent + "\\" + ext
        w.raw(key, "0", REG_BINARY, utf16(pick(ext, docs) + "\0"))
        w.raw(key, "MRUListEx", REG_BINARY, struct.pack("<ii", 0, -1))
    for ext, prog in [(".txt", "txtfile"), (".jpg", "jpegfile"), (".html", "htmlfile")]:
        key = cv + "\\Explorer\\FileExts\\" + ext
        w.key(key + "\\OpenWithList")
        w.sz(key + "\\OpenWithList", "a", "notepad.exe" if ext == ".txt" else "pebble.exe")
        w.sz(key + "\\OpenWithList", "MRUList", "a")
        w.raw(key + "\\OpenWithProgids", prog, REG_NONE, b"")
        w.sz(key + "\\UserChoice", "ProgId", prog)
        w.sz(key + "\\UserChoice", "Hash", digest(ext).hex()[:11])
    w.sz(cv + "\\Themes", "CurrentTheme", r"C:\Users\sample\AppData\Local\Microsoft\Windows\Themes\Custom.theme")
    w.dword(cv + "\\Themes\\Personalize", "AppsUseLightTheme", 1)
    w.dword(cv + "\\Themes\\Personalize", "EnableTransparency", 1)

    # The invented applications' preferences.
    quill = sw + "\\Quill & Co\\Quillpad\\4.2"
    w.dword(quill + "\\Window", "Left", 120)
    w.dword(quill + "\\Window", "Top", 80)
    w.dword(quill + "\\Window", "Width", 1024)
    w.dword(quill + "\\Window", "Height", 768)
    w.dword(quill + "\\Window", "Maximized", 0)
    w.sz(quill + "\\Editor", "FontName", "Consolas")
    w.dword(quill + "\\Editor", "FontSize", 11)
    w.dword(quill + "\\Editor", "TabWidth", 4)
    w.dword(quill + "\\Editor", "WordWrap", 1)
    w.sz(quill + "\\Editor", "LineEnding", "CRLF")
    w.multi(quill + "\\Editor", "SpellLanguages", ["en-US", "de-DE", "fr-FR"])
    w.sz(quill + "\\Editor", "AutosaveFolder", r"C:\Users\sample\Documents\Quillpad\Autosave")
    for i in range(12):
        w.sz(quill + "\\Recent Files", "File%d" % (i + 1),
             "C:\\Users\\sample\\Documents\\%s" % pick("qf%d" % i, ["report.qpd", "letter.rtf",
                                                                 "minutes-%02d.qpd" % i, "notes.txt"]))
    w.dword(quill + "\\Recent Files", "Max", 12)
    for i in range(30):
        w.sz(quill + "\\Snippets\\Snippet %02d" % i, "Trigger", ";s%d" % i)
        w.sz(quill + "\\Snippets\\Snippet %02d" % i, "Text",
             pick("sn%d" % i, ["Kind regards,", "Best wishes,", "Thank you for your message.",
                               "See attached notepad export.", "Meeting moved to Thursday."]))
    w.qword(quill, "LastRun", 0x01DA5E3F1A2B3C4D)
    w.raw(quill, "LicenseBlob", REG_BINARY, b"".join(digest("licence%d" % i) for i in range(128)))
    w.sz(quill, "EULA", eula())

    orb = sw + "\\Orbweaver Labs\\Orbweaver Mail"
    for i, (account, server) in enumerate([("Work", "mail.example.com"), ("Home", "imap.example.net"),
                                           ("Newsletter", "pop.example.org")]):
        key = orb + "\\Accounts\\%08d" % (i + 1)
        w.sz(key, "Account Name", account)
        w.sz(key, "IMAP Server", server)
        w.dword(key, "IMAP Port", 993)
        w.dword(key, "SSL", 1)
        w.sz(key, "SMTP Server", "smtp." + server.split(".", 1)[1])
        w.raw(key, "Password", REG_BINARY, digest("pw" + account)[:24])
    for i in range(40):
        folder = orb + "\\Folders\\" + pick("of%d" % i, ["Inbox", "Sent", "Archive", "Projects",
                                                         "Receipts", "Travel"]) + " %02d" % i
        w.dword(folder, "Unread", number("unread%d" % i, 50))
        w.dword(folder, "SortColumn", number("sort%d" % i, 6))
        w.qword(folder, "LastSync", 0x01DA000000000000 + number("sync%d" % i, 1 << 40))
    w.multi(orb + "\\Rules", "Junk Senders", ["promo@example.com", "deals@example.net", "win@example.org"])

    pebble = sw + "\\Pebble Imaging\\Pebble Photo"
    w.sz(pebble, "LibraryRoot", r"C:\Users\sample\Pictures")
    w.dword(pebble, "ThumbnailSize", 160)
    w.dword(pebble, "JpegQuality", 92)
    w.sz(pebble + "\\Export", "Format", "PNG")
    w.sz(pebble + "\\Export", "Wallpaper", r"C:\Users\sample\Pictures\Wallpapers")
    albums = [
        ("Отпуск в Крыму", "Фотографии с моря"),
        ("Διακοπές στην Κρήτη", "Φωτογραφίες από την παραλία"),
        ("חופשה באילת", "תמונות מהים"),
        ("京都の紅葉", "秋の写真"),
        ("北京旅行", "长城和故宫"),
        ("제주도 여행", "바다 사진"),
        ("🎉 Party 2024 🎂", "Birthday 🎈 photos"),
        ("Été à Montréal", "Crème brûlée, façade, naïveté"),
        ("Ærø og Øresund", "Smørrebrød på Ålborg"),
        ("Fußball-Turnier", "Straße, Größe, Äpfel"),
    ]
    for i, (album, caption) in enumerate(albums):
        key = pebble + "\\Albums\\" + album
        w.sz(key, "Caption", caption)
        w.dword(key, "Photos", 10 + number(album, 300))
        w.sz(key, "Cover", "C:\\Users\\sample\\Pictures\\%s\\cover.jpg" % album)
        w.sz(key, "Заметка", "Это заметка к альбому %d" % i)
        w.sz(key, "σημείωση", "Αυτή είναι μια σημείωση")
        w.sz(key, "הערה", "זו הערה")
        w.sz(key, "メモ", "これはメモです")
        w.sz(key, "📝", "✔ done")
        w.sz(key, "Légende", "Élément numéro %d" % i)
    for i in range(25):
        key = pebble + "\\Presets\\Preset %02d" % i
        w.sz(key, "Name", pick("pr%d" % i, ["Vivid", "Warm", "Cool", "Mono", "Film", "Faded"]) + " %d" % i)
        w.raw(key, "Curve", REG_BINARY, digest("curve%d" % i)[:16])
        w.dword(key, "Exposure", number("exp%d" % i, 200))

    skein = sw + "\\Skein Audio\\Skein Music"
    w.sz(skein, "Library", r"C:\Users\sample\Music")
    w.dword(skein, "Volume", 75)
    w.dword(skein, "Shuffle", 0)
    w.multi(skein, "WatchFolders", [r"C:\Users\sample\Music", r"D:\Music", r"\\nas\media\music"])
    w.sz(skein + "\\Equalizer", "Preset", "Rock")
    w.raw(skein + "\\Equalizer", "Bands", REG_BINARY, bytes([0x80, 0x84, 0x88, 0x82, 0x7C, 0x78, 0x7E, 0x84, 0x8A, 0x90]))
    for i in range(60):
        key = skein + "\\Playlists\\%03d" % i
        w.sz(key, "Title", pick("pl%d" % i, ["Morning", "Focus", "Road Trip", "Chill", "Workout",
                                             "Jazz Evenings", "Rainy Day"]) + " #%d" % i)
        w.dword(key, "Tracks", number("tracks%d" % i, 120))
        w.qword(key, "Duration", number("dur%d" % i, 36000000))
    ledger = sw + "\\Ledgerly\\2024"
    w.sz(ledger, "Currency", "EUR")
    w.sz(ledger, "DecimalSeparator", ",")
    w.dword(ledger, "FiscalYearStartMonth", 4)
    for i in range(20):
        w.sz(ledger + "\\Books", "Book%02d" % i, "C:\\Users\\sample\\Documents\\Ledgerly\\book-%02d.ldg" % i)

    # Values whose stored form is unusual: a string without its terminating NUL, a
    # DWORD of one byte, a large DEVPROP-style type, an empty binary.
    odd = sw + "\\Quill & Co\\Quillpad\\Compatibility"
    w.raw(odd, "UnterminatedName", REG_SZ, utf16("notepad"))
    w.raw(odd, "ShortDword", REG_DWORD, bytes([0x1F]))
    w.raw(odd, "DevicePropertyString", DEVPROP_STRING, utf16("Quillpad Virtual Printer\0"))
    w.raw(odd, "EmptyBinary", REG_BINARY, b"")
    w.raw(odd, "NoneWithData", REG_NONE, bytes([1, 2, 3]))
    w.raw(odd, "BigEndian", REG_DWORD_BIG_ENDIAN, struct.pack(">I", 0x12345678))
    w.raw(odd, "ExpandWithoutNul", REG_EXPAND_SZ, utf16(r"%ProgramFiles%\Quillpad"))
    w.sz(odd, "Quote\"And\\Backslash", 'say "hello" to C:\\Temp\\')
    w.sz(odd, None, "Compatibility settings")
    long_name = "Very Long Key Name " + "".join("Segment%02d-" % i for i in range(22)) + "End"
    w.sz(odd + "\\" + long_name, "Length", str(len(long_name)))
    w.sz(sw + "\\Classes\\.qpd", None, "Quillpad.Document")

    tolmark = sw + "\\tolmark\\main"
    history = ["notepad", "Run", "Wallpaper", "Quillpad", "CurrentVersion", "Orbweaver",
               "Отпуск", "shell\\open\\command", "ThreadingModel", "Skein"]
    for i, text in enumerate(history):
        w.sz(tolmark, "sf%d" % (i + 1), text)
    for name, v in [("chkMinimize", "0"), ("chkMatch_case", "0"), ("chkFind_whole_word_only", "0"),
                    ("chkValue_data", "1"), ("chkValue_names", "1"), ("chkKey_names", "1"),
                    ("optFind_first", "False"), ("optFind_all", "True"), ("hkey_users", "1"),
                    ("hkey_local_machine", "1"), ("hkey_dyn_data", "1"), ("hkey_current_user", "1"),
                    ("hkey_classes_root", "1"), ("hkey_current_config", "1")]:
        w.sz(tolmark, name, v)
    w.sz(sw + "\\Policies\\Microsoft\\Windows\\Explorer", "DisableSearchBoxSuggestions", "1")


def eula():
    paragraph = ("Quillpad is provided as is, without warranty of any kind. You may install "
                 "and use any number of copies on devices you own. Redistribution of the "
                 "installer is permitted provided this notice is kept intact. ")
    return "".join("%d. %s" % (i + 1, paragraph) for i in range(24))


def users(w):
    for sid, name in [("S-1-5-18", "systemprofile"), ("S-1-5-19", "LocalService"),
                      ("S-1-5-20", "NetworkService")]:
        base = HKU + "\\" + sid
        w.sz(base + "\\Control Panel\\Desktop", "Wallpaper", "")
        w.sz(base + "\\Control Panel\\International", "LocaleName", "en-US")
        w.sz(base + "\\Environment", "TEMP", r"%USERPROFILE%\AppData\Local\Temp")
        w.sz(base + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
             "AppData", "C:\\Windows\\system32\\config\\%s\\AppData\\Roaming" % name)
    default = HKU + "\\.DEFAULT"
    current_user(w, default)
    w.sz(default + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Welcome",
         r"C:\Windows\System32\oobe\welcome.exe")
    sid = "S-1-5-21-3623811015-3361044348-30300820-1001"
    w.sz(HKU + "\\" + sid + "\\Volatile Environment", "USERNAME", "sample")
    w.sz(HKU + "\\" + sid + "\\Volatile Environment", "USERPROFILE", r"C:\Users\sample")
    w.sz(HKU + "\\" + sid + "\\Volatile Environment", "HOMEDRIVE", "C:")
    w.sz(HKU + "\\" + sid + "_Classes\\Local Settings\\MuiCache\\1\\52C64B7E", "LanguageList",
         "en-US")


def current_config(w):
    w.dword(HKCC + "\\Software\\Fonts", "LogPixels", 96)
    w.dword(HKCC + "\\System\\CurrentControlSet\\Control\\Print\\Printers\\Quillpad Virtual Printer",
            "Attributes", 0x40)
    w.sz(HKCC + "\\System\\CurrentControlSet\\Control\\Print\\Printers\\Quillpad Virtual Printer",
         "Printer Driver", "Quillpad PDF")
    w.dword(HKCC + "\\System\\CurrentControlSet\\SERVICES\\TSDDD\\DEVICE0", "Attach.ToDesktop", 1)
    for i in range(2):
        key = HKCC + "\\System\\CurrentControlSet\\Control\\VIDEO\\" + guid("video%d" % i) + "\\0000"
        w.dword(key, "DefaultSettings.BitsPerPel", 32)
        w.dword(key, "DefaultSettings.XResolution", 1920 if i == 0 else 2560)
        w.dword(key, "DefaultSettings.YResolution", 1080 if i == 0 else 1440)
        w.dword(key, "DefaultSettings.VRefresh", 60)


def main():
    w = Writer()
    classes_root(w)
    current_user(w, HKCU)
    user_software(w, HKCU)
    local_machine(w)
    users(w)
    current_config(w)
    text = w.text()
    path = sys.argv[1] if len(sys.argv) > 1 else "sample.reg"
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("%s: %d key lines, %d bytes" % (path, text.count("\n["), len(text.encode("utf-8"))))


if __name__ == "__main__":
    main()
