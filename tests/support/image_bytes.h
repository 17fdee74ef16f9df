#pragma once
// Image files made in memory for the image readers' tests: JPEGs written by
// libjpeg's compressor (and edited afterwards), and a file of a format the
// engine does not read.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

// A JPEG of w x h pixels of `components` 8-bit channels (1 grey, 3 RGB), at
// quality 100, progressive or baseline.
inline std::string WriteJpeg(const std::vector<unsigned char>& pixels, int w, int h, int components, bool progressive) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + static_cast<size_t>(y) * w * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

// The offsets of the start-of-scan markers of a JPEG, in file order. The
// compressor stuffs every 0xFF of its scan data, so a marker is never
// mistaken.
inline std::vector<size_t> ScanOffsets(const std::string& jpeg) {
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xDA)
      scans.push_back(i);
  }
  return scans;
}

// The same JPEG with the first scan that codes AC coefficients (its first
// coefficient is not 0) naming AC table `table` for its component instead.
inline std::string WithAcScanTable(std::string jpeg, int table) {
  for (const size_t at : ScanOffsets(jpeg)) {
    // FF DA, length (2), component count (1), then per component its id and
    // its tables; then the first coefficient.
    const size_t count = static_cast<unsigned char>(jpeg[at + 4]);
    const size_t first = at + 5 + 2 * count;
    if (jpeg[first] == 0) continue;
    char& tables = jpeg[at + 6];
    tables = static_cast<char>((tables & 0xF0) | table);
    return jpeg;
  }
  ADD_FAILURE() << "no AC scan";
  return jpeg;
}

// A 130-byte Softimage PIC file: its header declares 8 x 8 pixels of four
// uncompressed channels, and 22 bytes of them follow.
inline std::string SoftimagePic() {
  std::string pic("\x53\x80\xF6\x34", 4);
  pic += std::string(84, '\0') + "PICT";
  pic += std::string("\x00\x08\x00\x08", 4);          // width, height
  pic += std::string("\x3F\x80\x00\x00", 4);          // pixel ratio 1.0
  pic += std::string("\x00\x03\x00\x00", 4);          // fields, padding
  pic += std::string("\x00\x08\x00\xF0", 4);          // one packet: 8 bits, uncompressed, RGBA
  pic += std::string(130 - pic.size(), '\x7f');
  return pic;
}
