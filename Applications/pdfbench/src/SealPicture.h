// The seal picture rule shared by the PDF signers: the key's picture becomes
// a 24-bit bitmap whose resolution gives the seal its real size.
#pragma once

class KXImage;

namespace SealPicture {

// Decodes picture (any format Qt reads), turns transparent black and the
// alpha-grey pixels of a picture with alpha to white, and loads the result
// into image as a 24-bit bitmap with dots per inch = pixels * 25.4 / mm
// (truncated). False, with image emptied, for no picture, a size of 0 mm or
// a resolution that would be 0. The image gets the seal pixel limit
// (KXImage::kSealPixelLimit); a picture whose header states more pixels, or
// no readable size, is refused before it is decoded.
bool Prepare(const unsigned char* picture, unsigned int length, unsigned int widthMm,
             unsigned int heightMm, KXImage* image);

} // namespace SealPicture
