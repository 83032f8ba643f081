// Unsharp mask: sharpen by adding back the difference to a Gaussian blur.
#include <algorithm>
#include <cmath>
#include <vector>

#include "CxImage.h"

namespace {

// Weights fall off as a Gaussian over 2r+1 taps with sigma at half the radius, then are divided by
// their sum so that a flat area keeps its brightness. Radius 2 gives r = 2, sigma = 1 and a centre
// weight of 1 / 2.484, about 0.40.
std::vector<double> GaussKernel(float radius)
{
    const int r = std::max(1, static_cast<int>(std::ceil(radius)));
    const double sigma = std::max(0.5, radius / 2.0);
    std::vector<double> k(static_cast<size_t>(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[static_cast<size_t>(i + r)] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double& v : k) v /= sum;
    return k;
}

// Separable blur of one 8-bit plane, edges repeated.
void Blur(std::vector<double>& plane, uint32_t w, uint32_t h, const std::vector<double>& k)
{
    const int r = static_cast<int>(k.size() / 2);
    // The horizontal pass writes here and the vertical pass reads from here; filtering in place
    // would feed blurred values back into their neighbours' sums.
    std::vector<double> tmp(plane.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) {
                const int64_t xx = std::min<int64_t>(w - 1, std::max<int64_t>(0, static_cast<int64_t>(x) + i));
                s += k[static_cast<size_t>(i + r)] * plane[static_cast<size_t>(y) * w + xx];
            }
            tmp[static_cast<size_t>(y) * w + x] = s;
        }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i) {
                const int64_t yy = std::min<int64_t>(h - 1, std::max<int64_t>(0, static_cast<int64_t>(y) + i));
                s += k[static_cast<size_t>(i + r)] * tmp[static_cast<size_t>(yy) * w + x];
            }
            plane[static_cast<size_t>(y) * w + x] = s;
        }
}

}  // namespace

bool CxImage::UnsharpMask(float radius, float amount, int threshold)
{
    if (!IsValid()) return Fail("No picture.");
    // Written as !(radius > 0) so that NaN is refused along with zero and negative values.
    if (!(radius > 0) || !std::isfinite(amount)) return Fail("Invalid filter parameters.");
    if (!ToRgb24()) return false;
    // The cap limits the kernel to 129 taps, since the cost per pixel grows with its length.
    const auto kernel = GaussKernel(std::min(radius, 64.0f));
    const size_t n = static_cast<size_t>(m_width) * m_height;
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> plane(n);
        for (uint32_t y = 0; y < m_height; ++y) {
            const uint8_t* row = GetBits(y);
            for (uint32_t x = 0; x < m_width; ++x) plane[static_cast<size_t>(y) * m_width + x] = row[3 * x + ch];
        }
        Blur(plane, m_width, m_height, kernel);
        for (uint32_t y = 0; y < m_height; ++y) {
            uint8_t* row = GetBits(y);
            for (uint32_t x = 0; x < m_width; ++x) {
                const double orig = row[3 * x + ch];
                const double diff = orig - plane[static_cast<size_t>(y) * m_width + x];
                // The difference counts double against the threshold: with 10, pixels less than 5
                // from the blur stay as they are.
                if (std::fabs(diff) * 2 < threshold) continue;
                // Clamped before the cast, as a double outside 0 to 255 must not be converted to
                // uint8_t. Original 200, blur 180 and amount 0.5 give 210.
                row[3 * x + ch] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, orig + amount * diff + 0.5)));
            }
        }
    }
    return true;
}
