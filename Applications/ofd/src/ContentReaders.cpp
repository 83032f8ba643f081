#include "ContentReaders.h"

#include "XmlValues.h"

using namespace XmlValues;

CT_Color* GetColor(const XMLElement* elem)
{
    if (!elem)
        return nullptr;
    CT_Color* color = new CT_Color;
    QVector<double> value = DoubleList(elem->Attribute("Value"), kMaxColorItems);
    if (value.size() >= 3)
        color->Value = value.mid(0, 3);
    color->Index = Int(elem, "Index");
    color->ColorSpace = Int(elem, "ColorSpace");
    color->Alpha = Double(elem, "Alpha", 255);
    return color;
}

void GetGraphicUnit(CT_GraphicUnit* unit, const XMLElement* elem)
{
    unit->Boundary = Box(elem->Attribute("Boundary"));
    unit->Visible = Flag(elem, "Visible", true);
    unit->CTM = FloatList(elem->Attribute("CTM"), kMaxMatrixItems);
    unit->DrawParam = Int(elem, "DrawParam");
    unit->LineWidth = Float(elem, "LineWidth", 0.353f);
    unit->Cap = Has(elem, "Cap") ? Attr(elem, "Cap") : QStringLiteral("Butt");
    unit->Join = Has(elem, "Join") ? Attr(elem, "Join") : QStringLiteral("Miter");
    unit->MiterLimit = Float(elem, "MiterLimit", 4.234f);
    unit->DashOffset = Float(elem, "DashOffset");
    unit->DashPattern = FloatList(elem->Attribute("DashPattern"));
    unit->Alpha = Int(elem, "Alpha", 255);
}

CT_Path* GetPathObject(const XMLElement* elem)
{
    CT_Path* path = new CT_Path;
    path->ID = Int(elem, "ID");
    path->Stroke = Flag(elem, "Stroke", true);
    path->Fill = Flag(elem, "Fill", false);
    path->Rule = Has(elem, "Rule") ? Attr(elem, "Rule") : QStringLiteral("NonZero");
    path->FillColor = GetColor(elem->FirstChildElement("ofd:FillColor"));
    path->StrokeColor = GetColor(elem->FirstChildElement("ofd:StrokeColor"));
    path->AbbreviatedData = ChildText(elem, "ofd:AbbreviatedData");
    GetGraphicUnit(path, elem);
    return path;
}

CT_Text* GetTextObject(const XMLElement* elem)
{
    CT_Text* text = new CT_Text;
    text->ID = Int(elem, "ID");
    text->Font = Int(elem, "Font");
    text->Size = Float(elem, "Size");
    text->Stroke = Flag(elem, "Stroke", false);
    text->Fill = Flag(elem, "Fill", true);
    text->HScale = Float(elem, "HScale", 1.0f);
    text->Italic = Flag(elem, "Italic", false);
    text->ReadDirection = Int(elem, "ReadDirection");
    text->CharDirection = Int(elem, "CharDirection");
    text->Weight = Int(elem, "Weight", 400);
    text->FillColor = GetColor(elem->FirstChildElement("ofd:FillColor"));
    text->StrokeColor = GetColor(elem->FirstChildElement("ofd:StrokeColor"));
    for (const XMLElement* e = elem->FirstChildElement("ofd:CGTransform"); e;
         e = e->NextSiblingElement("ofd:CGTransform")) {
        CT_CGTransform* transform = new CT_CGTransform;
        transform->CodePosition = Int(e, "CodePosition");
        transform->CodeCount = Int(e, "CodeCount");
        transform->GlyphCount = Int(e, "GlyphCount");
        transform->Glyphs = FloatList(RawText(e->FirstChildElement("ofd:Glyphs")));
        text->CGTransforms.append(transform);
    }
    for (const XMLElement* e = elem->FirstChildElement("ofd:TextCode"); e;
         e = e->NextSiblingElement("ofd:TextCode")) {
        TextCode* code = new TextCode;
        code->X = Float(e, "X");
        code->Y = Float(e, "Y");
        code->Text = Text(e);
        const int characters = code->Text.toUcs4().size();
        code->DeltaX = DeltaList(e->Attribute("DeltaX"), characters);
        code->DeltaY = DeltaList(e->Attribute("DeltaY"), characters);
        text->TextCodes.append(code);
    }
    GetGraphicUnit(text, elem);
    return text;
}

CT_Image* GetImageObject(const XMLElement* elem)
{
    CT_Image* image = new CT_Image;
    image->ID = Int(elem, "ID");
    image->ResourceID = Int(elem, "ResourceID");
    image->Substitution = Int(elem, "Substitution");
    image->ImageMask = Int(elem, "ImageMask");
    if (const XMLElement* e = elem->FirstChildElement("ofd:Border")) {
        Border* border = new Border;
        border->LineWidth = Float(e, "LineWidth", 0.353f);
        border->HorizonalCornerRadius = Float(e, "HorizonalCornerRadius");
        border->VerticalCornerRadius = Float(e, "VerticalCornerRadius");
        border->DashOffset = Float(e, "DashOffset");
        border->DashPattern = FloatList(e->Attribute("DashPattern"));
        border->BorderColor = GetColor(e->FirstChildElement("ofd:BorderColor"));
        image->Border = border;
    }
    GetGraphicUnit(image, elem);
    return image;
}

CT_Composite* GetmCompositeObject(const XMLElement* elem)
{
    CT_Composite* composite = new CT_Composite;
    composite->ID = Int(elem, "ID");
    composite->ResourceID = Int(elem, "ResourceID");
    GetGraphicUnit(composite, elem);
    return composite;
}
