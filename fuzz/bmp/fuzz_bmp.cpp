// Feeds arbitrary bytes to the BMP reader, and through TBitmap as a picture field would. Whatever
// decodes must draw, write and read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "graphics/BmpCodec.h"
#include "graphics/Graphics.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void RoundTrip(const bmp::Image& img) {
  Check(img.rows.size() == img.Stride() * static_cast<std::size_t>(img.Empty() ? 0 : img.height));
  // Drawing reads every row; kept to pictures small enough to stay quick.
  if (!img.Empty() && static_cast<std::uint64_t>(img.width) * static_cast<std::uint64_t>(img.height) <= (1u << 20)) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    bmp::ToBGRA(img, px.data(), static_cast<std::ptrdiff_t>(img.width) * 4, img.width, img.height);
  }
  const std::vector<std::uint8_t> written = bmp::Encode(img);
  Check(written.size() == bmp::EncodedSize(img));
  bmp::Image again;
  Check(bmp::Decode(written.data(), written.size(), again) == bmp::Status::Ok);
  Check(again.rows == img.rows);
  Check(bmp::Encode(again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bmp::Status status = bmp::Status::Ok;
  {
    bmp::Image img;
    status = bmp::Decode(data, size, img);
    // The round trip holds four copies of the rows; big pictures are only decoded.
    if (status == bmp::Status::Ok && img.rows.size() <= (std::size_t{32} << 20)) RoundTrip(img);
  }

  TMemoryStream stream;
  if (size != 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  TBitmap bitmap;
  try {
    bitmap.LoadFromStream(&stream);
    Check(status == bmp::Status::Ok);
  } catch (const Exception&) {
    Check(status != bmp::Status::Ok);
  }
  return 0;
}
