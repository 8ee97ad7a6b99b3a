#!/usr/bin/env python3
"""Writes the SQL that creates Dorvane's demo databases to standard output.

Pictures are drawn with ImageMagick's `convert` in WORKDIR; every other sample file is
built here with the standard library. Binary values travel as hex literals, so the
server never has to read a file of ours.

Each database is dropped and created anew; its comment, set as the very last step,
marks it as complete (see MARK), so a load that stopped half-way is redone next time.
"""

import argparse
import gzip
import io
import math
import random
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

MARK = "(Dorvane demo v2)"

DATABASES = ("demo_gallery", "demo_oddities", "demo_empty", "demo_big")


def q(text):
    """SQL string literal; the server runs without NO_BACKSLASH_ESCAPES."""
    if text is None:
        return "NULL"
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def hexlit(data):
    if data is None:
        return "NULL"
    return "X'" + data.hex().upper() + "'"


def ident(name):
    return "`" + name.replace("`", "``") + "`"


def begin_database(out, name, comment):
    out.append(f"DROP DATABASE IF EXISTS {ident(name)};")
    out.append(f"CREATE DATABASE {ident(name)} CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;")
    out.append(f"USE {ident(name)};")
    return f"ALTER DATABASE {ident(name)} COMMENT {q(comment + ' ' + MARK)};"


# ---------------------------------------------------------------- pictures

class Painter:
    """Runs ImageMagick; labels are left out when no usable font is installed."""

    FONT = "DejaVu-Sans-Bold"

    def __init__(self, workdir):
        self.dir = Path(workdir)
        self.dir.mkdir(parents=True, exist_ok=True)
        probe = subprocess.run(
            ["convert", "-size", "40x20", "xc:white", "-font", self.FONT, "-pointsize", "12",
             "-annotate", "+2+14", "A", str(self.dir / "probe.png")],
            capture_output=True)
        self.has_font = probe.returncode == 0 and not probe.stderr.strip()
        if not self.has_font:
            print(f"make_demo: font {self.FONT} not found, pictures get no labels", file=sys.stderr)

    def label(self, text, size=30, gravity="north", offset="+0+12", fill="white", stroke="black"):
        if not self.has_font:
            return []
        return ["-font", self.FONT, "-pointsize", str(size), "-gravity", gravity,
                "-fill", fill, "-stroke", stroke, "-strokewidth", "1",
                "-annotate", offset, text, "-gravity", "northwest"]

    def run(self, args, name):
        target = self.dir / name
        done = subprocess.run(["convert", *args, str(target)])
        if done.returncode != 0:
            sys.exit(f"make_demo: ImageMagick could not write {name}")
        return target.read_bytes()


def jpeg_with_exif_first(jpeg):
    """Replaces the JFIF APP0 segment by a small Exif APP1 segment right after SOI.

    ImageMagick always writes JFIF first; cameras write Exif first, and a viewer has to
    recognise both openings (FF D8 FF E0 and FF D8 FF E1).
    """
    assert jpeg[:2] == b"\xff\xd8", "not a JPEG"
    pos = 2
    kept = []
    while True:
        marker = jpeg[pos:pos + 2]
        assert marker[0] == 0xFF
        if marker[1] == 0xDA:  # start of scan: the rest is image data
            kept.append(jpeg[pos:])
            break
        length = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        segment = jpeg[pos:pos + 2 + length]
        if marker[1] not in (0xE0, 0xE1):
            kept.append(segment)
        pos += 2 + length

    # A little-endian TIFF structure with one IFD: Make, Model, Orientation, DateTime.
    entries = [
        (0x010F, 2, b"Dorvane\0"),
        (0x0110, 2, b"Demo camera 1\0"),
        (0x0112, 3, struct.pack("<H", 1) + b"\0\0"),
        (0x0132, 2, b"2024:05:17 09:30:00\0"),
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = 8 + ifd_size
    ifd = struct.pack("<H", len(entries))
    extra = b""
    for tag, typ, value in entries:
        count = len(value) if typ == 2 else 1
        if typ == 2 and len(value) > 4:
            ifd += struct.pack("<HHII", tag, typ, count, data_offset + len(extra))
            extra += value + (b"\0" if len(value) % 2 else b"")
        else:
            ifd += struct.pack("<HHI", tag, typ, count) + value[:4].ljust(4, b"\0")
    ifd += struct.pack("<I", 0)
    tiff = b"II*\0" + struct.pack("<I", 8) + ifd + extra
    payload = b"Exif\0\0" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    result = b"\xff\xd8" + app1 + b"".join(kept)
    assert result[:4] == b"\xff\xd8\xff\xe1"
    return result


def make_pictures(p):
    size = ["-size", "200x150"]
    plain = ["-alpha", "off", "-depth", "8"]
    pics = []

    png = p.run([*size, "gradient:#ff9a3c-#6a1b9a",
                 "-fill", "#ffe066", "-stroke", "#7a4b00", "-strokewidth", "2",
                 "-draw", "circle 100,115 100,85",
                 "-fill", "#1b1b3a", "-stroke", "none", "-draw", "rectangle 0,125 199,149",
                 *p.label("PNG"), *plain], "sunset.png")
    pics.append(("sunset.png", "PNG", png, "Sunset over the sea, drawn as a gradient."))

    jfif = p.run([*size, "gradient:#b7f0a1-#2e7d32",
                  "-fill", "#5d4037", "-draw", "rectangle 92,80 108,140",
                  "-fill", "#1b5e20", "-draw", "circle 100,70 100,35",
                  *p.label("JPEG JFIF", 24), *plain, "-quality", "90"], "meadow.jpg")
    assert jfif[:4] == b"\xff\xd8\xff\xe0", jfif[:4]
    pics.append(("meadow-jfif.jpg", "JPEG (JFIF)", jfif, "A tree on a meadow. Starts FF D8 FF E0."))

    harbour = p.run([*size, "gradient:#87ceeb-#0d3b66",
                     "-fill", "#ffffff", "-draw", "polygon 60,110 100,40 100,110",
                     "-fill", "#8d6e63", "-draw", "polygon 40,112 160,112 140,130 60,130",
                     *p.label("JPEG EXIF", 24), *plain, "-quality", "90"], "harbour-jfif.jpg")
    exif = jpeg_with_exif_first(harbour)
    (p.dir / "harbour-exif.jpg").write_bytes(exif)
    pics.append(("harbour-exif.jpg", "JPEG (Exif)", exif,
                 "A sail boat; the file opens with an Exif block like a camera photo (FF D8 FF E1)."))

    frames = []
    for i in range(8):
        x = 100 + int(45 * math.cos(i * 3.14159 / 4))
        y = 80 + int(45 * math.sin(i * 3.14159 / 4))
        frames += ["(", *size, "xc:#fdf6e3", "-fill", "#268bd2",
                   "-draw", f"circle {x},{y} {x + 14},{y}",
                   "-fill", "none", "-stroke", "#93a1a1", "-draw", "circle 100,80 145,80",
                   "-stroke", "none", *p.label("GIF", 22, offset="+0+4", fill="#d33682", stroke="none"),
                   ")"]
    gif = p.run(["-delay", "12", "-loop", "0", *frames, "-layers", "Optimize"], "spinner.gif")
    pics.append(("spinner.gif", "GIF (animated, 8 frames)", gif, "A dot going round, endlessly."))

    bmp = p.run([*size, "pattern:checkerboard", "+level-colors", "#c62828,#ffeb3b",
                 "-fill", "#ffffff", "-stroke", "#000000", "-draw", "roundrectangle 45,50 155,105 12,12",
                 *p.label("BMP", 30, gravity="center", offset="+0+0", fill="#c62828", stroke="none"),
                 "-type", "TrueColor"], "tiles.bmp")
    pics.append(("tiles.bmp", "BMP", bmp, "Checkerboard tiles."))

    icon_src = p.run(["-size", "64x64", "xc:none", "-fill", "#3949ab",
                      "-draw", "roundrectangle 2,2 61,61 14,14",
                      "-fill", "#ffca28", "-draw", "polygon 32,8 39,26 58,26 43,37 49,56 32,45 15,56 21,37 6,26 25,26"],
                     "icon-src.png")
    ico = p.run([str(p.dir / "icon-src.png"), "-define", "icon:auto-resize=64,48,32,16"], "star.ico")
    pics.append(("star.ico", "ICO (64, 48, 32, 16 px)", ico, "An application icon with four sizes."))

    tiff = p.run([*size, "gradient:#eceff1-#90a4ae",
                  "-fill", "none", "-stroke", "#263238", "-strokewidth", "3",
                  # Separate segments: this ImageMagick closes a polyline drawn without fill.
                  *[a for seg in ("10,120 50,70", "50,70 90,95", "90,95 130,40", "130,40 190,60")
                    for a in ("-draw", "line " + seg)],
                  *p.label("TIFF", 28, fill="#263238", stroke="none"), *plain,
                  "-compress", "LZW"], "chart.tiff")
    pics.append(("chart.tiff", "TIFF (LZW)", tiff, "A line chart, as a scanner might deliver it."))

    webp = p.run([*size, "radial-gradient:#a5d6a7-#004d40",
                  "-fill", "#66bb6a", "-draw", "ellipse 100,80 50,25 0,360",
                  "-stroke", "#1b5e20", "-strokewidth", "3", "-draw", "line 55,80 145,80",
                  *p.label("WebP", 28), *plain, "-quality", "85"], "leaf.webp")
    assert webp[:4] == b"RIFF" and webp[8:12] == b"WEBP"
    pics.append(("leaf.webp", "WebP", webp, "A leaf."))

    glass = p.run([*size, "xc:none",
                   "-fill", "rgba(33,150,243,0.55)", "-draw", "roundrectangle 20,20 130,120 16,16",
                   "-fill", "rgba(244,67,54,0.55)", "-draw", "circle 130,85 130,30",
                   *p.label("PNG + alpha", 20, offset="+0+125", fill="black", stroke="none"),
                   "-depth", "8"], "glass.png")
    pics.append(("glass.png", "PNG (transparent)", glass,
                 "Half transparent shapes: the background should show through."))

    big = p.run(["-size", "1600x1200", "gradient:#fffde7-#ff6f00",
                 "-fill", "none", "-stroke", "#bf360c", "-strokewidth", "6",
                 *[a for r in range(100, 800, 100) for a in ("-draw", f"circle 800,600 800,{600 - r}")],
                 *p.label("1600 × 1200", 120, gravity="center", offset="+0+0", fill="#3e2723", stroke="none"),
                 *plain, "-quality", "85"], "large.jpg")
    pics.append(("large.jpg", "JPEG (1600×1200)", big, "A large picture, to see scaling at work."))

    pics.append(("no-picture", "(none)", None, "This row has no picture: the column is NULL."))
    return pics


# ---------------------------------------------------------------- other files

def make_pdf():
    """A one-page PDF with text and a frame, byte offsets computed for a valid xref table."""
    stream = (b"0.2 0.4 0.8 RG 4 w 40 40 515 762 re S\n"
              b"BT /F1 28 Tf 72 720 Td (Dorvane demo PDF) Tj ET\n"
              b"BT /F1 14 Tf 72 690 Td (A small document stored in a LONGBLOB column.) Tj ET\n"
              b"0.9 0.3 0.2 rg 72 500 200 120 re f\n")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Title (Dorvane demo) /Producer (make_demo.py) >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, xref))
    return bytes(out)


def make_zip(png):
    buffer = io.BytesIO()
    stamp = (2024, 5, 17, 9, 30, 0)
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("readme.txt", stamp),
                   "This archive was made for the Dorvane demo.\n", zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("pictures/", stamp), b"")
        z.writestr(zipfile.ZipInfo("pictures/sunset.png", stamp), png, zipfile.ZIP_STORED)
    return buffer.getvalue()


def make_gzip():
    text = "".join(f"Line {n}: the quick brown fox jumps over the lazy dog.\n" for n in range(1, 201))
    buffer = io.BytesIO()
    with gzip.GzipFile("notes.txt", "wb", fileobj=buffer, mtime=1715938200) as g:
        g.write(text.encode())
    return buffer.getvalue()


def mp3_frames(count):
    # MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no CRC: 417-byte frames of silence.
    header = b"\xff\xfb\x90\x64"
    return (header + bytes(417 - 4)) * count


def id3_text_frame(frame_id, text):
    body = b"\x03" + text.encode("utf-8")  # encoding 3: UTF-8
    return frame_id + struct.pack(">I", len(body)) + b"\0\0" + body


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def make_mp3_with_id3():
    frames = (id3_text_frame(b"TIT2", "Dorvane demo: silence")
              + id3_text_frame(b"TPE1", "Dorvane")
              + id3_text_frame(b"TYER", "2024"))
    tag = b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames
    return tag + mp3_frames(40)


def make_random():
    data = bytearray(random.Random(20240517).randbytes(4096))
    # A fixed opening that no file format claims, so the row stays "unknown".
    data[:4] = b"\xa7\x3c\x51\x9e"
    return bytes(data)


# ---------------------------------------------------------------- texts

def rtf_escape(text):
    """RTF text: control characters escaped, non-ASCII as \\uN? (signed 16-bit, UTF-16 units)."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\line ")
        elif code < 128:
            out.append(ch)
        else:
            for unit in struct.unpack("<%dh" % (len(ch.encode("utf-16-le")) // 2),
                                      ch.encode("utf-16-le")):
                out.append(f"\\u{unit}?")
    return "".join(out)


def make_rtf():
    e = rtf_escape
    return "\n".join([
        r"{\rtf1\ansi\ansicpg1252\deff0\uc1",
        r"{\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1\fswiss\fcharset0 Arial;}"
        r"{\f2\fmodern\fcharset0 Courier New;}}",
        r"{\colortbl;\red0\green0\blue0;\red198\green40\blue40;\red25\green118\blue210;"
        r"\red46\green125\blue50;\red255\green235\blue59;}",
        r"{\info{\title Harbour report}{\author Dorvane demo}}",
        r"\paperw11906\paperh16838\margl1134\margr1134\margt1134\margb1134",
        r"\pard\qc\sa240\f1\fs40\b\cf3 Harbour report\cf0\b0\par",
        r"\pard\qj\sa160\f0\fs24 This document is stored as " + r"{\b RTF} in a MEDIUMTEXT column. "
        r"It has {\b bold}, {\i italic}, {\ul underlined} and {\strike struck-out} words, "
        r"{\cf2 red}, {\cf3 blue} and {\cf4 green} text, and {\highlight5 a highlighted phrase}.\par",
        r"\pard\qj\sa160 " + e("Non-ASCII letters come as \\u escapes: café, naïve, Straße, "
                               "Ελληνικά, Русский, 日本語, 中文, and even an emoji: 😀.") + r"\par",
        r"\pard\sa60\f1\fs28\b Today's arrivals\b0\fs24\par",
        r"\pard\fi-360\li720\sa60{\f0\bullet}\tab The {\i Northern Star} from Bergen\par",
        r"\pard\fi-360\li720\sa60{\f0\bullet}\tab The {\i " + e("Étoile du Nord") + r"} from Calais\par",
        r"\pard\fi-360\li720\sa160{\f0\bullet}\tab Three fishing boats\par",
        r"\pard\li720\ri720\sa160\f2\fs20 berth 7: 06:30  unloading\line berth 9: 08:15  repairs\par",
        r"\pard\qr\f0\fs20\i " + e("— the harbour master") + r"\i0\par",
        "}",
    ])


HTML_DOC = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Harbour report</title>
</head>
<body style="font-family: sans-serif; margin: 1em;">
<h1 style="color: #1976d2;">Harbour report</h1>
<p>This document is stored as <b>HTML</b> in a MEDIUMTEXT column. It has <b>bold</b>,
<i>italic</i>, <u>underlined</u> and <span style="color: #c62828;">red</span> words,
and <span style="background-color: #ffeb3b;">a highlighted phrase</span>.</p>
<p>Non-ASCII text: café, naïve, Straße, Ελληνικά, Русский, 日本語, 中文, 😀 &mdash;
and the same with entities: caf&eacute;, &#x65E5;&#x672C;.</p>
<h2>Today's arrivals</h2>
<ul>
  <li>The <i>Northern Star</i> from Bergen</li>
  <li>The <i>Étoile du Nord</i> from Calais</li>
  <li>Three fishing boats</li>
</ul>
<h2>Berths</h2>
<table border="1" cellpadding="4" style="border-collapse: collapse;">
  <tr style="background-color: #e3f2fd;"><th>Berth</th><th>Time</th><th>Work</th></tr>
  <tr><td>7</td><td>06:30</td><td>unloading</td></tr>
  <tr><td>9</td><td>08:15</td><td style="color: #c62828;">repairs</td></tr>
  <tr><td>12</td><td>&ndash;</td><td>free</td></tr>
</table>
<h3>Notes</h3>
<ol>
  <li>Tide tables are at the office.</li>
  <li>Code for the gate: <code>4711</code></li>
</ol>
<p style="text-align: right;"><i>&mdash; the harbour master</i></p>
</body>
</html>
"""

PLAIN_DOC = """Harbour report

This document is stored as plain text in a TEXT column.
Lines are kept as they are; there is no formatting.

Today's arrivals:
\t- The Northern Star from Bergen
\t- The Étoile du Nord from Calais
\t- Three fishing boats

Non-ASCII: café, naïve, Straße, Ελληνικά, Русский, 日本語, 中文, 😀

A long line follows, to see wrapping: Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.

-- the harbour master
"""


def short_rtf(title, body):
    return (r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}{\colortbl;\red0\green128\blue0;}"
            r"\pard\f0\fs32\b " + rtf_escape(title) + r"\b0\par\pard\fs24\cf1 "
            + rtf_escape(body) + r"\cf0\par}")


# ---------------------------------------------------------------- databases

def demo_gallery(workdir):
    out = []
    done = begin_database(out, "demo_gallery", "Pictures, files and documents in BLOB and TEXT columns")
    painter = Painter(Path(workdir) / "pictures")
    pictures = make_pictures(painter)

    out.append("""CREATE TABLE pictures (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  kind VARCHAR(40) NOT NULL,
  picture LONGBLOB NULL,
  note TEXT NULL,
  added TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB COMMENT='One picture per row, in many formats';""")
    for name, kind, data, note in pictures:
        out.append(f"INSERT INTO pictures (name, kind, picture, note) VALUES "
                   f"({q(name)}, {q(kind)}, {hexlit(data)}, {q(note)});")

    sunset = next(data for name, _, data, _ in pictures if name == "sunset.png")
    files = [
        ("report.pdf", make_pdf()),
        ("archive.zip", make_zip(sunset)),
        ("notes.txt.gz", make_gzip()),
        ("silence-id3.mp3", make_mp3_with_id3()),
        ("silence-frames.mp3", mp3_frames(40)),
        ("hello.txt", "Hello, world! Grüße aus Zürich. こんにちは 👋\n".encode()),
        ("random.bin", make_random()),
        ("empty.bin", b""),
        ("nothing", None),
    ]
    out.append("""CREATE TABLE files (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name VARCHAR(100) NOT NULL,
  content LONGBLOB NULL
) ENGINE=InnoDB COMMENT='Files that are not pictures';""")
    for name, data in files:
        out.append(f"INSERT INTO files (name, content) VALUES ({q(name)}, {hexlit(data)});")

    out.append("""CREATE TABLE documents (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  title VARCHAR(200) NOT NULL,
  body_text TEXT NULL,
  body_rtf MEDIUMTEXT NULL,
  body_html MEDIUMTEXT NULL
) ENGINE=InnoDB COMMENT='The same report as plain text, RTF and HTML';""")
    docs = [
        ("Harbour report", PLAIN_DOC, make_rtf(), HTML_DOC),
        ("Shopping list", "Bread\nMilk\nÄpfel (apples)\n寿司\n",
         short_rtf("Shopping list", "Bread, milk, Äpfel and 寿司."),
         "<h3>Shopping list</h3><ul><li>Bread</li><li>Milk</li><li>Äpfel</li><li>寿司</li></ul>"),
        ("Only plain text", "This row has text only; its RTF and HTML columns are NULL.", None, None),
        ("Empty strings", "", "", ""),
    ]
    for title, text, rtf, html in docs:
        out.append(f"INSERT INTO documents (title, body_text, body_rtf, body_html) VALUES "
                   f"({q(title)}, {q(text)}, {q(rtf)}, {q(html)});")

    out.append("""CREATE VIEW picture_overview AS
  SELECT id, name, kind, LENGTH(picture) AS bytes, added FROM pictures;""")
    out.append(done)
    return out


def demo_oddities():
    out = []
    done = begin_database(out, "demo_oddities", "Awkward names, tables without keys, automatic timestamps")

    out.append("""CREATE TABLE `order details` (
  `order id` INT NOT NULL PRIMARY KEY,
  `select` VARCHAR(60) NOT NULL COMMENT 'a reserved word as column name',
  `odd``name` VARCHAR(60) NULL COMMENT 'a backtick in the name',
  `from` DATE NULL,
  quantity INT NOT NULL DEFAULT 1,
  `unit price` DECIMAL(10,2) NOT NULL
) ENGINE=InnoDB;""")
    orders = [
        (1, "Crème brûlée", "naïve", "2024-01-15", 2, "4.50"),
        (2, "Grüße aus Zürich", "Straße", "2024-02-01", 1, "12.00"),
        (3, "東京タワーの模型", "日本語", "2024-02-29", 3, "29.90"),
        (4, "Party pack 🎉🥳", "emoji 😀", "2024-03-10", 10, "1.99"),
        (5, "Ελληνικός καφές", "Русский", None, 1, "3.20"),
        (6, "مرحبا (Arabic, right to left)", None, "2024-04-01", 5, "7.75"),
        (7, "It's a \"quoted\" name with a back\\slash", "`back`ticks`", "2024-04-02", 1, "0.00"),
    ]
    for oid, sel, odd, day, qty, price in orders:
        out.append("INSERT INTO `order details` (`order id`, `select`, `odd``name`, `from`, quantity, "
                   f"`unit price`) VALUES ({oid}, {q(sel)}, {q(odd)}, {q(day)}, {qty}, {price});")
    out.append("""CREATE VIEW `order summary` AS
  SELECT `order id`, `select` AS article, quantity * `unit price` AS total FROM `order details`;""")

    out.append("""CREATE TABLE visit_log (
  visitor VARCHAR(40) NOT NULL,
  page VARCHAR(100) NOT NULL,
  visited DATETIME NOT NULL
) ENGINE=InnoDB COMMENT='No primary or unique key; two rows are identical';""")
    visits = [
        ("anna", "/index.html", "2024-05-01 10:00:00"),
        ("bob", "/pictures", "2024-05-01 10:05:00"),
        ("anna", "/index.html", "2024-05-01 10:00:00"),
        ("chloé", "/documents", "2024-05-01 11:30:00"),
        ("李雷", "/files", "2024-05-02 08:00:00"),
    ]
    for visitor, page, visited in visits:
        out.append(f"INSERT INTO visit_log VALUES ({q(visitor)}, {q(page)}, {q(visited)});")

    out.append("""CREATE TABLE notes (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  note VARCHAR(200) NOT NULL,
  created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  changed TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP
) ENGINE=InnoDB COMMENT='Edit a note: the changed column updates itself';""")
    for note in ("Edit me and watch the changed column", "Zweite Notiz – mit Umlauten: äöü",
                 "第三条笔记", "Fourth note 📝"):
        out.append(f"INSERT INTO notes (note) VALUES ({q(note)});")

    out.append("""CREATE TABLE data_types (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  tiny TINYINT NULL,
  small SMALLINT UNSIGNED NULL,
  big BIGINT NULL,
  flag BOOLEAN NULL,
  bits BIT(8) NULL,
  price DECIMAL(12,4) NULL,
  ratio FLOAT NULL,
  precise DOUBLE NULL,
  day DATE NULL,
  time_of_day TIME NULL,
  moment DATETIME(3) NULL,
  year_only YEAR NULL,
  colour ENUM('red','green','blue') NULL,
  tags SET('new','sale','gift') NULL,
  code CHAR(3) NULL,
  raw VARBINARY(16) NULL,
  json_doc JSON NULL,
  small_blob TINYBLOB NULL
) ENGINE=InnoDB COMMENT='One column of each common type';""")
    out.append("""INSERT INTO data_types (tiny, small, big, flag, bits, price, ratio, precise, day,
  time_of_day, moment, year_only, colour, tags, code, raw, json_doc, small_blob) VALUES
  (1, 42, 1234567890123, TRUE, b'10100101', 19.9900, 0.5, 3.141592653589793, '2024-05-17',
   '09:30:00', '2024-05-17 09:30:00.123', 2024, 'green', 'new,gift', 'abc', X'DEADBEEF',
   '{"name": "demo", "tags": ["a", "b"], "size": 3}', X'00FF00FF'),
  (-128, 65535, -9223372036854775808, FALSE, b'00000000', -99999999.9999, -1.5e-10, 1.7976931348623157e308,
   '0000-00-00', '-838:59:59', '1000-01-01 00:00:00.000', 1901, 'red', '', '   ', X'', '[]', X''),
  (127, 0, 9223372036854775807, NULL, b'11111111', 0, 0, 0, '9999-12-31', '838:59:59',
   '9999-12-31 23:59:59.999', 2155, 'blue', 'new,sale,gift', 'ü€😀', X'00', 'null', NULL),
  (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL);""")
    out.append(done)
    return out


def demo_empty():
    out = []
    out.append(begin_database(out, "demo_empty", "A database without tables"))
    return out


def demo_big():
    out = []
    done = begin_database(out, "demo_big", "3,000,000 weather measurements: opens as a window onto the server")
    out.append("""CREATE TABLE measurements (
  id INT NOT NULL PRIMARY KEY,
  station_id INT NOT NULL,
  station VARCHAR(40) NOT NULL,
  measured_at DATETIME NOT NULL,
  temperature DOUBLE NOT NULL,
  rainfall DECIMAL(6,2) NOT NULL,
  remark TEXT NULL,
  KEY station_time (station_id, measured_at)
) ENGINE=InnoDB COMMENT='Rows made on the server from the seq_1_to_3000000 sequence';""")
    # h is a cheap integer hash of the row number, so the data look random but are the
    # same on every load.
    out.append("""INSERT INTO measurements
SELECT seq,
       1 + seq % 40,
       CONCAT(ELT(1 + seq % 10, 'Aberdeen', 'Bergen', 'Cádiz', 'Dubrovnik', 'Esbjerg',
                  'Faro', 'Gdańsk', 'Hamburg', 'Île de Ré', 'Jūrmala'), ' ', 1 + seq % 40),
       TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq - 1) * 10 MINUTE,
       ROUND(11 - 9 * COS(2 * PI() * (seq % 52560) / 52560) + (h % 1000) / 100 - 5, 2),
       IF(h % 7 = 0, (h % 4000) / 100, 0),
       CASE WHEN seq % 1000 = 0 THEN 'sensor checked'
            WHEN h % 211 = 0 THEN 'strong gusts'
            WHEN h % 997 = 0 THEN 'Schnee ❄'
            ELSE NULL END
FROM (SELECT seq, (seq * 2654435761) % 4294967291 AS h FROM seq_1_to_3000000) AS s;""")
    # The server's estimate decides that the table opens as a window: made now, not a moment later.
    out.append("ANALYZE TABLE measurements;")
    out.append(done)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", required=True, help="folder for the generated pictures")
    parser.add_argument("databases", nargs="+", choices=DATABASES)
    args = parser.parse_args()

    statements = ["SET NAMES utf8mb4;"]
    for name in args.databases:
        if name == "demo_gallery":
            statements += demo_gallery(args.workdir)
        elif name == "demo_oddities":
            statements += demo_oddities()
        elif name == "demo_empty":
            statements += demo_empty()
        elif name == "demo_big":
            statements += demo_big()
    sys.stdout.write("\n".join(statements) + "\n")


if __name__ == "__main__":
    main()
