#!/usr/bin/python3
"""Writes small hostile OFD packages, one per case, into a folder: repeated
IDs, long lists and repeated structures of every kind the page model reads.
Usage: make_packages.py FOLDER [CASE...]"""
import io
import os
import struct
import sys
import zipfile
import zlib

NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'


def xml(root, inner, attrs=""):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<%s %s %s>%s</%s>' % (root, NS, attrs, inner, root)


def png(width, height):
    raw = b"".join(b"\x00" + bytes([200, 30, 30]) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def package(pages, public="", document="", more=None, templates=""):
    """pages: list of layer contents (or whole page XML when starting with '<ofd:Page')."""
    files = {"OFD.xml": xml("ofd:OFD", "<ofd:DocBody><ofd:DocInfo><ofd:DocID>a</ofd:DocID></ofd:DocInfo>"
                            "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>", 'Version="1.1" DocType="OFD"')}
    entries = ""
    for i, page in enumerate(pages):
        entries += '<ofd:Page ID="%d" BaseLoc="Pages/Page_%d/Content.xml"/>' % (i + 1, i)
        inner = page if page.startswith("<ofd:Template") else ""
        body = page[len(inner):] if inner else page
        files["Doc_0/Pages/Page_%d/Content.xml" % i] = xml(
            "ofd:Page", inner + '<ofd:Content><ofd:Layer ID="8">' + body + "</ofd:Layer></ofd:Content>")
    res = ""
    if public:
        res += "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
        files["Doc_0/PublicRes.xml"] = xml("ofd:Res", public)
    if document:
        res += "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>"
        files["Doc_0/DocumentRes.xml"] = xml("ofd:Res", document)
    files["Doc_0/Document.xml"] = xml(
        "ofd:Document", '<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 297'
        '</ofd:PhysicalBox></ofd:PageArea>' + res + templates + "</ofd:CommonData><ofd:Pages>" + entries +
        "</ofd:Pages>")
    files.update(more or {})
    return files


def text(id_, chars, attrs='Font="1" Size="10"', inner="", box="0 0 210 297"):
    return ('<ofd:TextObject ID="%d" %s Boundary="%s">%s<ofd:TextCode X="10" Y="50" DeltaX="g %d 0">%s'
            '</ofd:TextCode></ofd:TextObject>' % (id_, attrs, box, inner, chars - 1, "W" * chars))


def path(id_, data="M 0 0 L 210 0 L 210 297 L 0 297 C", attrs="", inner="", box="0 0 210 297"):
    return ('<ofd:PathObject ID="%d" Boundary="%s" %s>%s<ofd:AbbreviatedData>%s</ofd:AbbreviatedData>'
            '</ofd:PathObject>' % (id_, box, attrs, inner, data))


def composite(id_, content):
    return ('<ofd:CompositeGraphicUnit ID="%d" Width="210" Height="297"><ofd:Content>%s</ofd:Content>'
            '</ofd:CompositeGraphicUnit>' % (id_, content))


def cases():
    c = {}
    def duplicates(count, composites):
        return {
            "dup-composite-%d" % composites: lambda: package(
                ['<ofd:CompositeObject ID="5" ResourceID="7" Boundary="0 0 210 297"/>'],
                "<ofd:CompositeGraphicUnits>" + composite(7, text(70, 11)) * composites + "</ofd:CompositeGraphicUnits>",
                "<ofd:CompositeGraphicUnits>" + composite(7, text(70, 11)) * composites + "</ofd:CompositeGraphicUnits>"),
            "dup-drawparam-%d" % count: lambda: package(
                [path(5, attrs='DrawParam="7" Stroke="true"')],
                "<ofd:DrawParams>" + '<ofd:DrawParam ID="7" LineWidth="2"><ofd:StrokeColor Value="255 0 0"/>'
                "</ofd:DrawParam>" * count + "</ofd:DrawParams>",
                "<ofd:DrawParams>" + '<ofd:DrawParam ID="7"><ofd:StrokeColor Value="0 0 255"/></ofd:DrawParam>' * count +
                "</ofd:DrawParams>"),
            "dup-font-%d" % count: lambda: package(
                [text(5, 20, 'Font="3" Size="10"')],
                "<ofd:Fonts>" + '<ofd:Font ID="3" FontName="A" FamilyName="A"/>' * count + "</ofd:Fonts>",
                "<ofd:Fonts>" + '<ofd:Font ID="3" FontName="B"><ofd:FontFile>f.ttf</ofd:FontFile></ofd:Font>' * count +
                "</ofd:Fonts>"),
            "dup-picture-%d" % count: lambda: package(
                ['<ofd:ImageObject ID="5" ResourceID="30" Boundary="0 0 210 297" CTM="210 0 0 297 0 0"/>'],
                "<ofd:MultiMedias>" + '<ofd:MultiMedia ID="30" Type="Image"><ofd:MediaFile>a.png</ofd:MediaFile>'
                "</ofd:MultiMedia>" * count + "</ofd:MultiMedias>",
                "<ofd:MultiMedias>" + '<ofd:MultiMedia ID="30" Type="Image"><ofd:MediaFile>b.png</ofd:MediaFile>'
                "</ofd:MultiMedia>" * count + "</ofd:MultiMedias>",
                {"Doc_0/a.png": png(2000, 2000), "Doc_0/b.png": png(3000, 3000)}),
        }

    # Repeated IDs, across files and within each: past the node budget (the
    # file is refused) and within it (the first definition used, the files
    # named).
    c.update(duplicates(1 << 20, 200000))
    c.update(duplicates(100000, 20000))
    c["dup-templates-200k"] = lambda: package(
        ['<ofd:Template TemplateID="50"/>' + path(5)], templates="".join(
            '<ofd:TemplatePage ID="50" BaseLoc="T%d.xml"/>' % (i % 2) for i in range(200000)),
        more={"Doc_0/T0.xml": xml("ofd:Page", '<ofd:Content><ofd:Layer ID="1">' + path(6) + "</ofd:Layer></ofd:Content>"),
              "Doc_0/T1.xml": xml("ofd:Page", "<ofd:Content></ofd:Content>")})
    # Long lists.
    c["palettes-6x1m"] = lambda: package(
        [path(5, attrs='Fill="true"', inner='<ofd:FillColor ColorSpace="100" Index="255"/>')],
        "<ofd:ColorSpaces>" + "".join('<ofd:ColorSpace ID="%d" Type="RGB" BitsPerComponent="16"><ofd:Palette>' % (100 + k) +
                                      "<ofd:CV>1 2 3</ofd:CV>" * (1 << 20) + "</ofd:Palette></ofd:ColorSpace>"
                                      for k in range(6)) + "</ofd:ColorSpaces>")
    dashes = "1 " * (1 << 20)
    c["dash-50pages-1m"] = lambda: package(
        ["".join(path(100 + k, "M 0 1 L 200 1", 'Stroke="true" DashPattern="%s"' % dashes) for k in range(10))] * 50)
    c["dash-tiny-1000paths"] = lambda: package(
        ["".join(path(100 + k, "M 0 0 L 210 297 L 0 297 L 210 0", 'Stroke="true" LineWidth="0.01" DashPattern="0.001 0.001"')
                 for k in range(1000))])
    c["cgtransform-1m"] = lambda: package(
        [text(5, 100, inner="".join('<ofd:CGTransform CodePosition="%d" CodeCount="1" GlyphCount="1"><ofd:Glyphs>3'
                                    '</ofd:Glyphs></ofd:CGTransform>' % (i % 100) for i in range(1 << 20)))])
    c["deltax-repeat-huge"] = lambda: package(
        ['<ofd:TextObject ID="10" Font="1" Size="5" Boundary="0 0 210 297"><ofd:TextCode X="1" Y="9" '
         'DeltaX="g 2000000000 0.1" DeltaY="g 2000000000 0.1">ABCDEFGH</ofd:TextCode></ofd:TextObject>'])
    c["textcodes-1m"] = lambda: package(
        ['<ofd:TextObject ID="5" Font="1" Size="3" Boundary="0 0 210 297">' +
         '<ofd:TextCode X="1" Y="9">A</ofd:TextCode>' * (1 << 20) + "</ofd:TextObject>"])
    # Shadings.
    c["axial-segments-1m"] = lambda: package(
        [path(5, attrs='Fill="true"', inner='<ofd:FillColor><ofd:AxialShd StartPoint="0 0" EndPoint="210 297">' +
              '<ofd:Segment><ofd:Color Value="255 0 0"/></ofd:Segment>' * (1 << 20) + "</ofd:AxialShd></ofd:FillColor>")])
    c["gouraud-points-1m"] = lambda: package(
        [path(5, attrs='Fill="true"', inner='<ofd:FillColor><ofd:GouraudShd>' + "".join(
            '<ofd:Point X="%d" Y="%d" EdgeFlag="0"><ofd:Color Value="%d 0 0"/></ofd:Point>' % (i % 210, (i * 7) % 297, i % 255)
            for i in range(1 << 20)) + "</ofd:GouraudShd></ofd:FillColor>")])
    c["lattice-points-1m"] = lambda: package(
        [path(5, attrs='Fill="true"', inner='<ofd:FillColor><ofd:LaGouraudShd VerticesPerRow="1024">' + "".join(
            '<ofd:Point X="%g" Y="%g"><ofd:Color Value="%d 0 0"/></ofd:Point>' % ((i % 1024) * 0.2, (i // 1024) * 0.29, i % 255)
            for i in range(1 << 20)) + "</ofd:LaGouraudShd></ofd:FillColor>")])
    c["shadings-80k-objects"] = lambda: package(
        ["".join(path(100 + k, attrs='Fill="true"', inner='<ofd:FillColor><ofd:GouraudShd>' +
                      '<ofd:Point X="0" Y="0" EdgeFlag="0"><ofd:Color Value="255 0 0"/></ofd:Point>'
                      '<ofd:Point X="210" Y="0" EdgeFlag="0"><ofd:Color Value="0 255 0"/></ofd:Point>'
                      '<ofd:Point X="0" Y="297" EdgeFlag="0"><ofd:Color Value="0 0 255"/></ofd:Point>' * 20 +
                      "</ofd:GouraudShd></ofd:FillColor>") for k in range(4000))])
    # Clips.
    c["clips-100k-on-one"] = lambda: package(
        [path(5, attrs='Fill="true"', inner="<ofd:Clips>" + '<ofd:Clip><ofd:Area><ofd:Path Boundary="0 0 210 297">'
              '<ofd:AbbreviatedData>M 0 0 L 210 0 L 210 297 C</ofd:AbbreviatedData></ofd:Path></ofd:Area></ofd:Clip>' *
              100000 + "</ofd:Clips>")])
    c["clip-areas-page-size-20k"] = lambda: package(
        ["".join(path(100 + k, attrs='Fill="true"', inner="<ofd:Clips><ofd:Clip>" + '<ofd:Area><ofd:Path Boundary="0 0 210 297">'
                      '<ofd:AbbreviatedData>M 0 0 L 210 0 L 210 297 C</ofd:AbbreviatedData></ofd:Path></ofd:Area>' * 20 +
                      "</ofd:Clip></ofd:Clips>") for k in range(1000))])
    c["outline-text-1000x4000"] = lambda: package(
        ["".join(text(100 + k, 4000, 'Font="1" Size="10" Stroke="true" Fill="false"') for k in range(1000))])
    c["clip-text-1000x4000"] = lambda: package(
        ["".join(path(100 + k, attrs='Fill="true"', inner='<ofd:Clips><ofd:Clip><ofd:Area><ofd:Text Font="1" Size="10" '
                      'Boundary="0 0 210 297"><ofd:TextCode X="10" Y="50" DeltaX="g 3999 0">' + "W" * 4000 +
                      "</ofd:TextCode></ofd:Text></ofd:Area></ofd:Clip></ofd:Clips>") for k in range(1000))])
    c["filled-text-4m"] = lambda: package(["".join(text(100 + k, 40000, 'Font="1" Size="3"') for k in range(100))])
    c["page-high-text-ctm"] = lambda: package(
        ["".join(text(100 + k, 1000, 'Font="1" Size="2.5" CTM="100 0 0 100 0 0"') for k in range(10))])
    c["page-high-outline-composite"] = lambda: package(
        ['<ofd:CompositeObject ID="%d" ResourceID="7" Boundary="0 0 210 297" CTM="10 0 0 10 0 0"/>' % (5 + k)
         for k in range(100)],
        "<ofd:CompositeGraphicUnits>" + composite(7, text(70, 1000, 'Font="1" Size="25" Stroke="true" Fill="false"')) +
        "</ofd:CompositeGraphicUnits>")
    # Repeated structures on a page.
    c["paths-80k-page-size-fills"] = lambda: package(
        ["".join(path(100 + k, attrs='Fill="true" Alpha="100"') for k in range(80000))])
    c["images-20k-page-size"] = lambda: package(
        ["".join('<ofd:ImageObject ID="%d" ResourceID="30" Boundary="0 0 210 297" CTM="210 0 0 297 0 0" Alpha="100"/>'
                 % (100 + k) for k in range(20000))],
        "<ofd:MultiMedias>" + '<ofd:MultiMedia ID="30" Type="Image"><ofd:MediaFile>a.png</ofd:MediaFile></ofd:MultiMedia>'
        "</ofd:MultiMedias>", more={"Doc_0/a.png": png(2000, 2000)})
    # The page's own layer closed, 100,000 more, and one left open for its end tag.
    c["layers-100k"] = lambda: package(["</ofd:Layer>" + "".join('<ofd:Layer ID="%d">%s</ofd:Layer>' % (20 + k, path(200000 + k))
                                                                for k in range(100000)) + '<ofd:Layer ID="9">'])
    c["blocks-nested-deep"] = lambda: package(['<ofd:PageBlock ID="11">' * 100000 + path(5) + "</ofd:PageBlock>" * 100000])
    c["arcs-200k"] = lambda: package([path(5, "M 100 100 " + "A 1e6 1e6 0 1 1 101 101 " * 200000, 'Stroke="true" Fill="true"')])
    c["composite-self-nesting"] = lambda: package(
        ['<ofd:CompositeObject ID="%d" ResourceID="7" Boundary="0 0 210 297"/>' % (5 + k) for k in range(1000)],
        "<ofd:CompositeGraphicUnits>" + composite(7, "".join(
            '<ofd:CompositeObject ID="%d" ResourceID="7" Boundary="0 0 210 297"/>' % (50 + k) for k in range(1000)) +
            text(70, 100)) + "</ofd:CompositeGraphicUnits>")
    c["templates-100k-refs"] = lambda: package(
        ['<ofd:Template TemplateID="50"/>' * 100000 + path(5)], templates='<ofd:TemplatePage ID="50" BaseLoc="T.xml"/>',
        more={"Doc_0/T.xml": xml("ofd:Page", '<ofd:Content><ofd:Layer ID="1">' + "".join(path(1000 + k) for k in range(1000)) +
                                 "</ofd:Layer></ofd:Content>")})
    return c


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    wanted = sys.argv[2:]
    for name, make in cases().items():
        if wanted and name not in wanted:
            continue
        out = os.path.join(folder, name + ".ofd")
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            for entry, data in make().items():
                z.writestr(entry, data.encode() if isinstance(data, str) else data)
        print(name, os.path.getsize(out))


if __name__ == "__main__":
    main()
