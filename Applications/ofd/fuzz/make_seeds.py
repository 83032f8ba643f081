#!/usr/bin/python3
"""Writes the seed corpus of the package fuzz target into corpus/: small OFD
packages touching every reader (pages, templates, resources, pictures,
annotations, attachments, custom tags, signatures) and a few damaged ones."""
import io
import os
import zipfile

NS = 'xmlns:ofd="http://www.ofdspec.org/2016"'


def xml(root, inner, attrs=""):
    return f'<?xml version="1.0" encoding="UTF-8"?><{root} {NS} {attrs}>{inner}</{root}>'.encode()


def package(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010100000000376ef9240000000a49444154789c6360"
                    "00000002000185d44c3c0000000049454e44ae426082")

FULL = {
    "OFD.xml": xml("ofd:OFD", "<ofd:DocBody><ofd:DocInfo><ofd:DocID>1</ofd:DocID><ofd:CustomDatas>"
                   "<ofd:CustomData Name='a'>b</ofd:CustomData></ofd:CustomDatas></ofd:DocInfo>"
                   "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
                   "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures></ofd:DocBody>",
                   'Version="1.1"'),
    "Doc_0/Document.xml": xml("ofd:Document",
                              "<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 297"
                              "</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes>"
                              "<ofd:TemplatePage ID='5' BaseLoc='Tpl.xml'/></ofd:CommonData>"
                              "<ofd:Pages><ofd:Page ID='1' BaseLoc='Pages/Page_0/Content.xml'/></ofd:Pages>"
                              "<ofd:Outlines><ofd:OutlineElem Title='x'><ofd:OutlineElem Title='y'/></ofd:OutlineElem>"
                              "</ofd:Outlines><ofd:Annotations>Annots.xml</ofd:Annotations>"
                              "<ofd:Attachments>Attachs.xml</ofd:Attachments><ofd:CustomTags>Tags.xml</ofd:CustomTags>"),
    "Doc_0/Tpl.xml": xml("ofd:Page", "<ofd:Content><ofd:Layer/></ofd:Content>"),
    "Doc_0/Pages/Page_0/Content.xml": xml(
        "ofd:Page", "<ofd:Template TemplateID='5'/><ofd:Content><ofd:Layer DrawParam='2'>"
        "<ofd:TextObject ID='3' Font='4' Size='3' Boundary='0 0 10 10'><ofd:FillColor Value='1 2 3'/>"
        "<ofd:CGTransform><ofd:Glyphs>1 2</ofd:Glyphs></ofd:CGTransform>"
        "<ofd:TextCode X='1' Y='2' DeltaX='g 2 1 3'>ab</ofd:TextCode></ofd:TextObject>"
        "<ofd:PathObject ID='6' Fill='true'><ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData></ofd:PathObject>"
        "<ofd:ImageObject ID='7' ResourceID='8'><ofd:Border><ofd:BorderColor Value='0 0 0'/></ofd:Border>"
        "</ofd:ImageObject><ofd:CompositeObject ID='9' ResourceID='10'/>"
        "<ofd:PageBlock ID='13'><ofd:PathObject ID='14'/><ofd:PageBlock><ofd:TextObject ID='15'/></ofd:PageBlock>"
        "</ofd:PageBlock></ofd:Layer></ofd:Content>"),
    "Doc_0/PublicRes.xml": xml(
        "ofd:Res", "<ofd:ColorSpaces><ofd:ColorSpace ID='11'><ofd:Palette><ofd:CV>1 2 3</ofd:CV></ofd:Palette>"
        "</ofd:ColorSpace></ofd:ColorSpaces><ofd:DrawParams><ofd:DrawParam ID='2'/></ofd:DrawParams>"
        "<ofd:Fonts><ofd:Font ID='4' FontName='A'/></ofd:Fonts><ofd:CompositeGraphicUnits>"
        "<ofd:CompositeGraphicUnit ID='10'><ofd:Content><ofd:TextObject ID='12'/></ofd:Content>"
        "</ofd:CompositeGraphicUnit></ofd:CompositeGraphicUnits><ofd:MultiMedias><ofd:MultiMedia ID='8' Type='IMAGE'>"
        "<ofd:MediaFile>p.png</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias>", "BaseLoc='Res'"),
    "Doc_0/Res/p.png": PNG,
    "Doc_0/Annots.xml": xml("ofd:Annotations", "<ofd:Page PageID='1'><ofd:FileLoc>A.xml</ofd:FileLoc></ofd:Page>"),
    "Doc_0/A.xml": xml("ofd:PageAnnot", "<ofd:Annot ID='1'><ofd:Parameters><ofd:Parameter Name='p'>v</ofd:Parameter>"
                       "</ofd:Parameters></ofd:Annot>"),
    "Doc_0/Attachs.xml": xml("ofd:Attachments", "<ofd:Attachment ID='1' Size='2'><ofd:FileLoc>f</ofd:FileLoc>"
                             "</ofd:Attachment>"),
    "Doc_0/Tags.xml": xml("ofd:CustomTags", "<ofd:CustomTag TypeID='t'><ofd:FileLoc>f</ofd:FileLoc></ofd:CustomTag>"),
    "Doc_0/Signs/Signatures.xml": xml("ofd:Signatures", "<ofd:MaxSignId>2</ofd:MaxSignId>"
                                      "<ofd:Signature ID='1' Type='Seal' BaseLoc='Sign_0/Signature.xml'/>"),
    "Doc_0/Signs/Sign_0/Signature.xml": xml(
        "ofd:Signature", "<ofd:SignedInfo><ofd:Provider ProviderName='p'/><ofd:SignatureDateTime>20200101000000Z"
        "</ofd:SignatureDateTime><ofd:References CheckMethod='1.2.156.10197.1.401'><ofd:Reference FileRef='/OFD.xml'>"
        "<ofd:CheckValue>AA==</ofd:CheckValue></ofd:Reference></ofd:References>"
        "<ofd:StampAnnot ID='2' PageRef='1' Boundary='1 2 3 4'/><ofd:Seal><ofd:BaseLoc>Seal.esl</ofd:BaseLoc>"
        "</ofd:Seal></ofd:SignedInfo><ofd:SignedValue>SignedValue.dat</ofd:SignedValue>"),
}

SEEDS = {
    "full.ofd": package(FULL),
    "minimal.ofd": package({"OFD.xml": FULL["OFD.xml"], "Doc_0/Document.xml": FULL["Doc_0/Document.xml"]}),
    "broken-xml.ofd": package({"OFD.xml": b"<ofd:OFD><ofd:DocBody>"}),
    "no-docroot.ofd": package({"OFD.xml": xml("ofd:OFD", "<ofd:DocBody/>")}),
}
# Page blocks nested far beyond the reader's limit.
DEEP = dict(FULL)
DEEP["Doc_0/Pages/Page_0/Content.xml"] = xml(
    "ofd:Page", "<ofd:Content><ofd:Layer>" + "<ofd:PageBlock>" * 300 + "<ofd:PathObject ID='1'/>" +
    "</ofd:PageBlock>" * 300 + "</ofd:Layer></ofd:Content>")
SEEDS["deep-blocks.ofd"] = package(DEEP)
SEEDS["truncated.ofd"] = SEEDS["full.ofd"][: len(SEEDS["full.ofd"]) // 2]

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
