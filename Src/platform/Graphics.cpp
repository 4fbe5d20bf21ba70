/*
 * Draws in software on bitmaps whose rows are stored bottom-up and padded to four bytes. A colour
 * is first packed into the bitmap's pixel format, by PackColor or by a TPacker for long runs, and
 * then stored by WritePacked or FillPacked; a copy between formats goes through ReadPixel back to
 * a plain colour. The canvas has no pixels of its own: it clips its shapes and text to its bitmap
 * and fills spans there. BMP loading and saving keep the same row layout, so pixel rows are copied
 * without conversion.
 */
#include "platform/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace wodex {

namespace {

// The result 0 doubles as the mark of an unsupported format, which IsSupportedFormat tests and
// SetPixelFormat refuses.
int BytesPerPixel(TPixelFormat AFormat) {
  switch (AFormat) {
    case pf8bit: return 1;
    case pf15bit:
    case pf16bit: return 2;
    case pf24bit: return 3;
    case pf32bit: return 4;
    default: return 0;
  }
}

bool IsSupportedFormat(TPixelFormat AFormat) { return BytesPerPixel(AFormat) != 0; }

uint16_t Load16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
void Store16(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
}

// The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248 + 7
// = 255 and 16 becomes 128 + 4 = 132. A plain shift would leave white at 248.
uint8_t Expand5(uint32_t V) { return uint8_t((V << 3) | (V >> 2)); }
uint8_t Expand6(uint32_t V) { return uint8_t((V << 2) | (V >> 4)); }

// Reads pixel X of a row as a colour; pf32 keeps its alpha in bits 24..31.
uint32_t ReadPixel(const uint8_t* ARow, int X, TPixelFormat AFormat, const TPalette& APalette) {
  switch (AFormat) {
    case pf8bit: return APalette[ARow[X]];
    case pf15bit: {
      uint32_t V = Load16(ARow + 2 * X);
      return RGBColor(Expand5((V >> 10) & 31), Expand5((V >> 5) & 31), Expand5(V & 31));
    }
    case pf16bit: {
      uint32_t V = Load16(ARow + 2 * X);
      return RGBColor(Expand5((V >> 11) & 31), Expand6((V >> 5) & 63), Expand5(V & 31));
    }
    case pf24bit: {
      const uint8_t* P = ARow + 3 * X;
      return RGBColor(P[2], P[1], P[0]);
    }
    case pf32bit: {
      const uint8_t* P = ARow + 4 * X;
      return RGBColor(P[2], P[1], P[0]) | (uint32_t(P[3]) << 24);
    }
    default: return 0;
  }
}

// APacked must already be in the layout of AFormat, as PackFor makes it; nothing is converted
// here, and bits above the pixel size are dropped.
void WritePacked(uint8_t* ARow, int X, TPixelFormat AFormat, uint32_t APacked) {
  switch (AFormat) {
    case pf8bit: ARow[X] = uint8_t(APacked); break;
    case pf15bit:
    case pf16bit: Store16(ARow + 2 * X, APacked); break;
    case pf24bit: {
      uint8_t* P = ARow + 3 * X;
      P[0] = uint8_t(APacked);
      P[1] = uint8_t(APacked >> 8);
      P[2] = uint8_t(APacked >> 16);
      break;
    }
    case pf32bit: std::memcpy(ARow + 4 * X, &APacked, 4); break;  // little-endian B,G,R,A
    default: break;
  }
}

// Writes APacked into pixels [X0, X1) of a row.
void FillPacked(uint8_t* ARow, int X0, int X1, TPixelFormat AFormat, uint32_t APacked) {
  if (X1 <= X0) return;
  switch (AFormat) {
    // An indexed row holds one byte a pixel, so the whole run is a single memset.
    case pf8bit: std::memset(ARow + X0, int(APacked & 0xFF), size_t(X1 - X0)); break;
    case pf15bit:
    case pf16bit: {
      uint16_t V = uint16_t(APacked);
      uint8_t* P = ARow + 2 * X0;
      for (int X = X0; X < X1; ++X, P += 2) std::memcpy(P, &V, 2);
      break;
    }
    case pf24bit: {
      uint8_t B0 = uint8_t(APacked), B1 = uint8_t(APacked >> 8), B2 = uint8_t(APacked >> 16);
      uint8_t* P = ARow + 3 * X0;
      for (int X = X0; X < X1; ++X, P += 3) {
        P[0] = B0;
        P[1] = B1;
        P[2] = B2;
      }
      break;
    }
    case pf32bit: {
      uint8_t* P = ARow + 4 * X0;
      for (int X = X0; X < X1; ++X, P += 4) std::memcpy(P, &APacked, 4);
      break;
    }
    default: break;
  }
}

TPalette MakeDefaultPalette() {
  // Index bits: red 0..2, green 3..5, blue 6..7 (the 3-3-2 layout of FFmpeg's bgr8).
  TPalette LPalette{};
  for (int I = 0; I < 256; ++I) {
    // Three-bit levels are scaled to 0..255 with rounding, so red 3 gives (765 + 3) / 7 = 109; the
    // two-bit blue goes in steps of 85 and reaches 255 at 3.
    int R = I & 7, G = (I >> 3) & 7, B = (I >> 6) & 3;
    LPalette[size_t(I)] = RGBColor(uint8_t((R * 255 + 3) / 7), uint8_t((G * 255 + 3) / 7), uint8_t(B * 85));
  }
  return LPalette;
}

// Finds the palette entry with the smallest squared distance in red, green and blue. Among equally
// near entries the lowest index wins, because only a smaller distance replaces the best one.
int NearestIndex(const TPalette& APalette, TColor AColor) {
  int R = GetRValue(AColor), G = GetGValue(AColor), B = GetBValue(AColor);
  // The default palette is a regular grid, so the index is computed instead of searched: red 109
  // gives (763 + 127) / 255 = 3, the level that produced it. The address test is the quick one;
  // comparing contents also catches an equal palette stored elsewhere. The formula must be changed
  // together with MakeDefaultPalette.
  if (&APalette == &TBitmap::DefaultPalette() || APalette == TBitmap::DefaultPalette())
    return ((R * 7 + 127) / 255) | (((G * 7 + 127) / 255) << 3) | (((B * 3 + 127) / 255) << 6);
  int LBest = 0;
  int LBestDist = std::numeric_limits<int>::max();
  for (int I = 0; I < 256; ++I) {
    TColor C = APalette[size_t(I)];
    int DR = R - GetRValue(C), DG = G - GetGValue(C), DB = B - GetBValue(C);
    int D = DR * DR + DG * DG + DB * DB;
    if (D < LBestDist) {
      LBestDist = D;
      LBest = I;
      if (D == 0) break;
    }
  }
  return LBest;
}

// Turns a colour into the pixel value that WritePacked and FillPacked store. The 15- and 16-bit
// formats drop low bits without rounding: red 255, green 128, blue 0 becomes 0xF800 + 0x0400 =
// 0xFC00 in pf16bit. A 32-bit pixel gets alpha 255, so callers that want another alpha must put it
// in afterwards.
uint32_t PackFor(TPixelFormat AFormat, const TPalette& APalette, TColor AColor) {
  uint32_t R = GetRValue(AColor), G = GetGValue(AColor), B = GetBValue(AColor);
  switch (AFormat) {
    case pf8bit: return uint32_t(NearestIndex(APalette, AColor));
    case pf15bit: return ((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3);
    case pf16bit: return ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3);
    case pf24bit: return B | (G << 8) | (R << 16);
    case pf32bit: return B | (G << 8) | (R << 16) | 0xFF000000u;
    default: return 0;
  }
}

// Packs colours for one bitmap, remembering the last result (palette searches).
class TPacker {
 public:
  TPacker(TPixelFormat AFormat, const TPalette& APalette) : FFormat(AFormat), FPalette(APalette) {}
  uint32_t operator()(TColor AColor) {
    // FValid is needed because FLastColor starts as 0, which is also black: without it a first
    // black pixel would get the packed value 0, which lacks the alpha of pf32bit and may be
    // another colour in a palette.
    if (!FValid || AColor != FLastColor) {
      FLastColor = AColor;
      FLastPacked = PackFor(FFormat, FPalette, AColor);
      FValid = true;
    }
    return FLastPacked;
  }

 private:
  TPixelFormat FFormat;
  // Held by reference, so the palette must outlive the packer and must not change during its use,
  // or the remembered result goes stale.
  const TPalette& FPalette;
  bool FValid = false;
  TColor FLastColor = 0;
  uint32_t FLastPacked = 0;
};

// The built-in font: printable ASCII in a 5 x 9 matrix (7 rows above the base
// line, 2 below), one byte a row, bit 4 the leftmost column. A character cell
// adds one blank row on top and one blank column on the right.
constexpr int kGlyphRows = 9;
constexpr int kCellRows = 10;
constexpr int kCellColumns = 6;
constexpr int kBoldCellColumns = 7;
constexpr int kUnderlineRow = 8;  // cell row, the first row below the base line

constexpr uint8_t kGlyphs[95][kGlyphRows] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00, 0x00},  // !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A, 0x00, 0x00},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04, 0x00, 0x00},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03, 0x00, 0x00},  // %
    {0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D, 0x00, 0x00},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00, 0x00},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00, 0x00},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00, 0x00, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08, 0x00},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00},  // .
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10, 0x00, 0x00},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00, 0x00},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E, 0x00, 0x00},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02, 0x00, 0x00},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E, 0x00, 0x00},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00, 0x00},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00, 0x00},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00, 0x00},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C, 0x00, 0x00},  // 9
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00},  // :
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x04, 0x08, 0x00},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02, 0x00, 0x00},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00, 0x00},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00, 0x00},  // ?
    {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0F, 0x00, 0x00},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00, 0x00},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E, 0x00, 0x00},  // C
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E, 0x00, 0x00},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F, 0x00, 0x00},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10, 0x00, 0x00},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F, 0x00, 0x00},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00, 0x00},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00, 0x00},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00, 0x00},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00, 0x00},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00, 0x00},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00, 0x00},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D, 0x00, 0x00},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11, 0x00, 0x00},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E, 0x00, 0x00},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00, 0x00},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A, 0x00, 0x00},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11, 0x00, 0x00},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x00, 0x00},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F, 0x00, 0x00},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E, 0x00, 0x00},  // [
    {0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01, 0x00, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E, 0x00, 0x00},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00},  // _
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00, 0x00},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E, 0x00, 0x00},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E, 0x00, 0x00},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F, 0x00, 0x00},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E, 0x00, 0x00},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08, 0x00, 0x00},  // f
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00, 0x00},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00, 0x00},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11, 0x00, 0x00},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00, 0x00},  // r
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E, 0x00, 0x00},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06, 0x00, 0x00},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D, 0x00, 0x00},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04, 0x00, 0x00},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A, 0x00, 0x00},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x00, 0x00},  // x
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02, 0x00, 0x00},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08, 0x00, 0x00},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00},  // ~
};
// Shown for characters the font lacks.
constexpr uint8_t kMissingGlyph[kGlyphRows] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0x00, 0x00};

// Decodes UTF-8 into code points; a malformed byte counts as one unknown character.
std::vector<uint32_t> DecodeUtf8(const std::string& AText) {
  std::vector<uint32_t> LResult;
  LResult.reserve(AText.size());
  const auto* P = reinterpret_cast<const uint8_t*>(AText.data());
  size_t N = AText.size();
  for (size_t I = 0; I < N;) {
    uint8_t C = P[I];
    // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot start a
    // character, such as a stray continuation byte.
    int LExtra = C < 0x80 ? 0 : (C & 0xE0) == 0xC0 ? 1 : (C & 0xF0) == 0xE0 ? 2 : (C & 0xF8) == 0xF0 ? 3 : -1;
    // A sequence cut off by the end of the text is refused here, before its missing bytes would be
    // read.
    if (LExtra < 0 || I + size_t(LExtra) >= N) {
      LResult.push_back(0xFFFD);
      ++I;
      continue;
    }
    // Keeps the payload bits of the lead byte: five, four or three for one, two or three extra
    // bytes. C3 A9 starts as 3 and becomes 3 * 64 + 41 = 0xE9.
    uint32_t LCode = LExtra == 0 ? C : uint32_t(C & (0x3F >> LExtra));
    bool LValid = true;
    for (int K = 1; K <= LExtra; ++K) {
      if ((P[I + size_t(K)] & 0xC0) != 0x80) {
        LValid = false;
        break;
      }
      LCode = (LCode << 6) | (P[I + size_t(K)] & 0x3F);
    }
    if (!LValid) {
      // Only the lead byte is skipped, so the bytes after it are decoded afresh: E2 41 42 gives
      // one unknown character, then A and B.
      LResult.push_back(0xFFFD);
      ++I;
      continue;
    }
    LResult.push_back(LCode);
    I += size_t(LExtra) + 1;
  }
  return LResult;
}

// The table starts at the space, so 'A' (65) is entry 33. The 0xFFFD that DecodeUtf8 puts in for
// malformed bytes falls outside the range and shows as the box.
const uint8_t* GlyphOf(uint32_t ACode) { return ACode >= 32 && ACode <= 126 ? kGlyphs[ACode - 32] : kMissingGlyph; }

// The pixels of a cell row at the font's own resolution, leftmost column in the
// highest of AColumns bits.
uint32_t GlyphRowBits(const uint8_t* AGlyph, int ACellRow, bool ABold, bool AUnderline) {
  int LColumns = ABold ? kBoldCellColumns : kCellColumns;
  // The underline fills the full cell width, blank column included, so that it runs on unbroken
  // from one character to the next. It replaces the glyph's own bits in that row.
  if (AUnderline && ACellRow == kUnderlineRow) return (1u << LColumns) - 1;
  // Cell row 0 is the blank one on top, which gives -1 here and so no pixels.
  int LRow = ACellRow - 1;
  if (LRow < 0 || LRow >= kGlyphRows) return 0;
  // Moves the five glyph columns to the left end of the cell. The middle bit 0x04 becomes 0x08 in
  // a normal cell of six columns and 0x10 in a bold one of seven.
  uint32_t LBits = uint32_t(AGlyph[LRow]) << (LColumns - 5);
  // Bold thickens each stroke by one column to the right: 0x10 becomes 0x18. The wider bold cell
  // keeps a blank column after it.
  if (ABold) LBits |= LBits >> 1;
  return LBits;
}

constexpr int kMaxDimension = 1 << 16;

}  // namespace

// ---------------------------------------------------------------- TFont

int TFont::PixelHeight() const {
  // The sign of the size makes no difference. Points become pixels at 96 dots an inch, rounded:
  // size 8 gives (768 + 36) / 72 = 11 and size 12 gives 16. Size 0 still yields one pixel.
  int LSize = FSize < 0 ? -FSize : FSize;
  return std::max(1, (LSize * 96 + 36) / 72);
}

// ---------------------------------------------------------------- TBitmap

const TPalette& TBitmap::DefaultPalette() {
  // Built on first use and kept, so the returned reference has a fixed address, which NearestIndex
  // relies on for its quick test.
  static const TPalette GPalette = MakeDefaultPalette();
  return GPalette;
}

// The canvas is bound to this bitmap by reference and so has to stay with it; Assign and
// LoadFromMemory leave it alone for that reason.
TBitmap::TBitmap() : FPalette(DefaultPalette()), FCanvas(*this) {}

TBitmap::TBitmap(int AWidth, int AHeight, TPixelFormat APixelFormat) : TBitmap() {
  // The format goes first, while the bitmap is still empty, so there are no pixels to convert and
  // SetSize allocates once in the final format.
  SetPixelFormat(APixelFormat);
  SetSize(AWidth, AHeight);
}

TBitmap::~TBitmap() = default;

int TBitmap::BitsPerPixel() const { return BytesPerPixel(FPixelFormat) * 8; }

// Works out the stride and a zeroed buffer for a given size and format. The results go to the
// caller's variables and the bitmap's own fields are not touched, so a refused size leaves the
// picture as it was.
void TBitmap::Allocate(int AWidth, int AHeight, TPixelFormat AFormat, std::vector<uint8_t>& APixels,
                       int& AStride) const {
  if (AWidth < 0 || AHeight < 0 || AWidth > kMaxDimension || AHeight > kMaxDimension)
    throw EInvalidGraphic(Format("Invalid bitmap size %dx%d", AWidth, AHeight));
  // Rows are padded to a multiple of four bytes, as in BMP files: five 24-bit pixels take 15 bytes
  // and get a stride of 16.
  AStride = ((AWidth * BytesPerPixel(AFormat) + 3) / 4) * 4;
  APixels.assign(size_t(AStride) * size_t(AHeight), 0);
}

// Resizes without scaling: the picture stays at the top-left corner, is cut at the right and
// bottom, and new area takes the colour of a solid canvas brush or zero bytes otherwise. Asking
// for the present size changes nothing, not even the background.
void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  std::vector<uint8_t> LPixels;
  int LStride = 0;
  Allocate(AWidth, AHeight, FPixelFormat, LPixels, LStride);
  if (FCanvas.Brush().Style() == bsSolid && !LPixels.empty()) {
    uint32_t LPacked = PackColor(FCanvas.Brush().Color());
    for (int Y = 0; Y < AHeight; ++Y) FillPacked(LPixels.data() + size_t(Y) * size_t(LStride), 0, AWidth, FPixelFormat, LPacked);
  }
  // Rows are counted from the top, so each one moves within the bottom-up buffer: when the height
  // grows from 2 to 3, the top row goes from buffer row 1 to 2. ScanLine still works with the old
  // height and stride here, which is why the fields are changed after the copy.
  int LRows = std::min(AHeight, FHeight);
  size_t LBytes = size_t(std::min(AWidth, FWidth) * BytesPerPixel(FPixelFormat));
  for (int Y = 0; Y < LRows && LBytes > 0; ++Y)
    std::memcpy(LPixels.data() + size_t(AHeight - 1 - Y) * size_t(LStride), ScanLine(Y), LBytes);
  FPixels.swap(LPixels);
  FStride = LStride;
  FWidth = AWidth;
  FHeight = AHeight;
}

// Converts the pixels one by one into a new buffer and then swaps it in. Going to pf8bit maps each
// colour to the nearest entry of the present palette; the palette itself is kept.
void TBitmap::SetPixelFormat(TPixelFormat AValue) {
  if (!IsSupportedFormat(AValue)) throw EInvalidGraphic(Format("Unsupported pixel format %d", int(AValue)));
  if (AValue == FPixelFormat) return;
  std::vector<uint8_t> LPixels;
  int LStride = 0;
  Allocate(FWidth, FHeight, AValue, LPixels, LStride);
  // One packer serves the whole picture, so a run of equal colours costs one palette search.
  TPacker LPack(AValue, FPalette);
  for (int Y = 0; Y < FHeight; ++Y) {
    const uint8_t* LSrc = ScanLine(Y);
    uint8_t* LDst = LPixels.data() + size_t(FHeight - 1 - Y) * size_t(LStride);
    for (int X = 0; X < FWidth; ++X) {
      uint32_t C = ReadPixel(LSrc, X, FPixelFormat, FPalette);
      uint32_t LPacked = LPack(C & 0xFFFFFF);
      if (AValue == pf32bit && FPixelFormat == pf32bit) LPacked = (LPacked & 0xFFFFFF) | (C & 0xFF000000u);
      WritePacked(LDst, X, AValue, LPacked);
    }
  }
  FPixels.swap(LPixels);
  FStride = LStride;
  FPixelFormat = AValue;
}

// Row 0 is the top of the picture and lies last in the buffer: with four rows it is buffer row 3.
// The pointer does not survive a change of size or format, as these swap the buffer. An index
// outside the picture raises an exception, so drawing code clips first.
uint8_t* TBitmap::ScanLine(int Y) {
  if (Y < 0 || Y >= FHeight) throw Exception(Format("Scan line index out of range (%d)", Y));
  return FPixels.data() + size_t(FHeight - 1 - Y) * size_t(FStride);
}

// The cast only shares the lookup; that body changes nothing in the bitmap.
const uint8_t* TBitmap::ScanLine(int Y) const { return const_cast<TBitmap*>(this)->ScanLine(Y); }

// Copies pixels, palette and formats, but not the canvas: this bitmap's pen, brush and font stay
// as they were.
void TBitmap::Assign(const TBitmap& ASource) {
  if (&ASource == this) return;
  FWidth = ASource.FWidth;
  FHeight = ASource.FHeight;
  FStride = ASource.FStride;
  FPixelFormat = ASource.FPixelFormat;
  FAlphaFormat = ASource.FAlphaFormat;
  FPalette = ASource.FPalette;
  FPixels = ASource.FPixels;
}

TColor TBitmap::GetPixel(int X, int Y) const {
  // A point outside gives 0, which cannot be told from a black pixel.
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return 0;
  return ReadPixel(ScanLine(Y), X, FPixelFormat, FPalette) & 0xFFFFFF;
}

void TBitmap::SetPixel(int X, int Y, TColor AColor) {
  // Points outside are ignored. On a 32-bit bitmap a pixel that is set becomes opaque, since
  // PackFor fills in alpha 255.
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  WritePacked(ScanLine(Y), X, FPixelFormat, PackColor(AColor));
}

uint32_t TBitmap::PackColor(TColor AColor) const { return PackFor(FPixelFormat, FPalette, AColor & 0xFFFFFF); }

// Draws the bitmap into ARect of the canvas, stretched by taking the nearest source pixel to the
// upper left, without smoothing. The right and bottom edges of ARect are exclusive, and an empty
// rectangle or source draws nothing, which also keeps the divisions below from having a zero
// divisor.
void TBitmap::DrawTo(TCanvas& ACanvas, const TRect& ARect) const {
  TBitmap& LDest = ACanvas.FBitmap;
  int LDW = ARect.Width(), LDH = ARect.Height();
  if (LDW <= 0 || LDH <= 0 || FWidth <= 0 || FHeight <= 0) return;
  // The target is clipped here, but source positions are still counted from the unclipped ARect,
  // so a picture hanging over the left edge shows its right part instead of being squeezed.
  int X0 = std::max(ARect.Left, 0), X1 = std::min(ARect.Right, LDest.FWidth);
  int Y0 = std::max(ARect.Top, 0), Y1 = std::min(ARect.Bottom, LDest.FHeight);
  if (X0 >= X1 || Y0 >= Y1) return;
  const bool LScaled = LDW != FWidth || LDH != FHeight;
  const bool LBlend = FPixelFormat == pf32bit && FAlphaFormat != afIgnored;
  // Equal pixel bytes mean equal colours only if indexed bitmaps also share the same palette
  // contents.
  const bool LSameLayout = FPixelFormat == LDest.FPixelFormat && (FPixelFormat != pf8bit || FPalette == LDest.FPalette);
  const int LBpp = BytesPerPixel(FPixelFormat);

  // The source column of each target column is worked out once for all rows. A width of 4 drawn 8
  // wide maps offset 5 to 5 * 4 / 8 = 2. The product is taken in 64 bits because large rectangles
  // would overflow an int.
  std::vector<int> LSrcX(static_cast<size_t>(X1 - X0));
  for (int X = X0; X < X1; ++X)
    LSrcX[size_t(X - X0)] = int((int64_t(X - ARect.Left) * FWidth) / LDW);
  TPacker LPack(LDest.FPixelFormat, LDest.FPalette);

  for (int Y = Y0; Y < Y1; ++Y) {
    int LSY = int((int64_t(Y - ARect.Top) * FHeight) / LDH);
    const uint8_t* LSrc = ScanLine(LSY);
    uint8_t* LDst = LDest.ScanLine(Y);
    // Without scaling the source columns are consecutive, so the visible part of the row is one
    // block starting at the first mapped column.
    if (LSameLayout && !LScaled && !LBlend) {
      std::memcpy(LDst + size_t(X0) * size_t(LBpp), LSrc + size_t(LSrcX[0]) * size_t(LBpp), size_t(X1 - X0) * size_t(LBpp));
      continue;
    }
    for (int X = X0; X < X1; ++X) {
      uint32_t C = ReadPixel(LSrc, LSrcX[size_t(X - X0)], FPixelFormat, FPalette);
      if (LBlend) {
        uint32_t A = C >> 24;
        // A fully transparent pixel leaves the target alone; a fully opaque one skips the mixing
        // and is stored as it is.
        if (A == 0) continue;
        if (A < 255) {
          uint32_t D = ReadPixel(LDst, X, LDest.FPixelFormat, LDest.FPalette);
          uint32_t LOut = 0;
          for (int S = 0; S < 24; S += 8) {
            uint32_t SC = (C >> S) & 0xFF, DC = (D >> S) & 0xFF;
            // Mixes one channel with rounding. For source 200, alpha 128 and target 100, afDefined
            // gives (25600 + 12700 + 127) / 255 = 150. A premultiplied source already contains its
            // alpha share, so it is added unscaled.
            uint32_t V = FAlphaFormat == afPremultiplied ? SC + (DC * (255 - A) + 127) / 255
                                                         : (SC * A + DC * (255 - A) + 127) / 255;
            // The cap matters for premultiplied pixels whose colour exceeds their alpha: 255 with
            // alpha 128 over 255 would give 382 and spill into the next channel.
            LOut |= std::min<uint32_t>(V, 255) << S;
          }
          C = LOut;
        }
      }
      uint32_t LPacked = LPack(C & 0xFFFFFF);
      // Packing set alpha to 255. An unblended 32-bit copy puts the source's alpha back, so that a
      // scaled copy agrees with the block copy above; a blended pixel stays opaque.
      if (LDest.FPixelFormat == pf32bit && FPixelFormat == pf32bit && !LBlend)
        LPacked = (LPacked & 0xFFFFFF) | (C & 0xFF000000u);
      WritePacked(LDst, X, LDest.FPixelFormat, LPacked);
    }
  }
}

// ---------------------------------------------------------------- BMP files

namespace {

// Assembled byte by byte, so the position in the data need not be aligned.
uint32_t Get32(const uint8_t* P) { return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24); }
void Put16(std::vector<uint8_t>& V, uint32_t X) {
  V.push_back(uint8_t(X));
  V.push_back(uint8_t(X >> 8));
}
void Put32(std::vector<uint8_t>& V, uint32_t X) {
  Put16(V, X & 0xFFFF);
  Put16(V, X >> 16);
}

constexpr uint32_t BI_RGB_ = 0;
constexpr uint32_t BI_BITFIELDS_ = 3;
const char* const kInvalidBitmap = "Bitmap image is not valid";

}  // namespace

// Reads a BMP image. The headers are checked against the size of the data before the parts they
// point to are read, and the picture is built in a separate bitmap, so an image that is refused
// leaves this one unchanged.
void TBitmap::LoadFromMemory(const void* AData, std::size_t ASize) {
  const auto* P = static_cast<const uint8_t*>(AData);
  // 14 bytes of file header and 40 of info header are the least that the fixed fields below need.
  if (P == nullptr || ASize < 14 + 40 || P[0] != 'B' || P[1] != 'M') throw EInvalidGraphic(kInvalidBitmap);
  uint32_t LOffset = Get32(P + 10);
  uint32_t LHeaderSize = Get32(P + 14);
  // The subtraction cannot wrap, as ASize is at least 54 here. Headers shorter than 40 bytes are
  // refused.
  if (LHeaderSize < 40 || LHeaderSize > ASize - 14) throw EInvalidGraphic(kInvalidBitmap);
  const uint8_t* H = P + 14;
  int32_t LWidth = int32_t(Get32(H + 4));
  int32_t LHeight = int32_t(Get32(H + 8));
  uint16_t LPlanes = Load16(H + 12);
  uint16_t LBitCount = Load16(H + 14);
  uint32_t LCompression = Get32(H + 16);
  uint32_t LColorsUsed = Get32(H + 32);
  bool LTopDown = LHeight < 0;
  // Widened before the sign is changed, because the most negative 32-bit height has no positive
  // counterpart in 32 bits.
  int64_t LAbsHeight = LHeight < 0 ? -int64_t(LHeight) : int64_t(LHeight);
  if (LPlanes != 1 || LWidth <= 0 || LAbsHeight == 0 || LWidth > kMaxDimension || LAbsHeight > kMaxDimension)
    throw EInvalidGraphic(kInvalidBitmap);

  // Colour masks follow a 40-byte header, or lie inside a longer one.
  size_t LMaskPos = 14 + 40;
  uint32_t LMasks[4] = {0, 0, 0, 0};
  // Both cases put the masks at byte 54. A header of 56 bytes or more has room for a fourth mask,
  // the alpha; after a 40-byte header three are read and the alpha mask stays 0.
  if (LCompression == BI_BITFIELDS_ || LHeaderSize >= 56) {
    size_t LCount = LHeaderSize >= 56 ? 4 : 3;
    if (LMaskPos + 4 * LCount > ASize) throw EInvalidGraphic(kInvalidBitmap);
    for (size_t I = 0; I < LCount; ++I) LMasks[I] = Get32(P + LMaskPos + 4 * I);
  }

  TPixelFormat LFormat;
  TAlphaFormat LAlpha = afIgnored;
  if (LCompression == BI_RGB_) {
    switch (LBitCount) {
      case 8: LFormat = pf8bit; break;
      // Uncompressed 16-bit data is 5-5-5 by the format's definition; 5-6-5 has to be announced by
      // masks.
      case 16: LFormat = pf15bit; break;
      case 24: LFormat = pf24bit; break;
      case 32: LFormat = pf32bit; break;
      default: throw EInvalidGraphic(kInvalidBitmap);
    }
    // The fourth byte counts as alpha only when the header names it as such; otherwise it is kept
    // but ignored in drawing.
    if (LBitCount == 32 && LHeaderSize >= 56 && LMasks[3] == 0xFF000000u) LAlpha = afDefined;
  } else if (LCompression == BI_BITFIELDS_) {
    // Accepted are just the masks that match a pixel layout used in memory, so the rows can be
    // copied as they are. Other masks would need a conversion and are refused.
    if (LBitCount == 16 && LMasks[0] == 0xF800 && LMasks[1] == 0x07E0 && LMasks[2] == 0x001F)
      LFormat = pf16bit;
    else if (LBitCount == 16 && LMasks[0] == 0x7C00 && LMasks[1] == 0x03E0 && LMasks[2] == 0x001F)
      LFormat = pf15bit;
    else if (LBitCount == 32 && LMasks[0] == 0xFF0000 && LMasks[1] == 0xFF00 && LMasks[2] == 0xFF)
      LFormat = pf32bit;
    else
      throw EInvalidGraphic(kInvalidBitmap);
    if (LBitCount == 32 && LMasks[3] == 0xFF000000u) LAlpha = afDefined;
  } else {
    throw EInvalidGraphic(kInvalidBitmap);
  }

  TPalette LPalette = DefaultPalette();
  if (LFormat == pf8bit) {
    // A colour count of 0 stands for the full 256 entries. A larger count is refused, as the
    // palette has room for no more.
    uint32_t LCount = LColorsUsed == 0 ? 256 : LColorsUsed;
    size_t LPalettePos = 14 + size_t(LHeaderSize);
    if (LCount > 256 || LPalettePos + size_t(LCount) * 4 > ASize) throw EInvalidGraphic(kInvalidBitmap);
    // With a shorter table the remaining entries become black, so a pixel index beyond the table
    // still has a defined colour.
    LPalette.fill(0);
    for (uint32_t I = 0; I < LCount; ++I) {
      const uint8_t* E = P + LPalettePos + 4 * I;
      LPalette[I] = RGBColor(E[2], E[1], E[0]);
    }
  }

  // The same padding as in Allocate, written in bits: five 24-bit pixels give (120 + 31) / 32 = 4
  // words, 16 bytes. The block copies below depend on both strides being equal.
  size_t LStride = ((size_t(LWidth) * LBitCount + 31) / 32) * 4;
  size_t LImageSize = LStride * size_t(LAbsHeight);
  // Compared by subtraction, so a huge offset cannot wrap round and pass the test.
  if (LOffset > ASize || ASize - LOffset < LImageSize) throw EInvalidGraphic(kInvalidBitmap);

  TBitmap LNew;
  LNew.FPixelFormat = LFormat;
  LNew.FAlphaFormat = LAlpha;
  LNew.FPalette = LPalette;
  LNew.Allocate(LWidth, int(LAbsHeight), LFormat, LNew.FPixels, LNew.FStride);
  LNew.FWidth = LWidth;
  LNew.FHeight = int(LAbsHeight);
  const uint8_t* LData = P + LOffset;
  // A file with positive height is stored bottom-up like the buffer and is copied whole. A
  // top-down one is copied row by row, with ScanLine turning the order round.
  if (!LTopDown) {
    std::memcpy(LNew.FPixels.data(), LData, LImageSize);
  } else {
    for (int64_t Y = 0; Y < LAbsHeight; ++Y)
      std::memcpy(LNew.ScanLine(int(Y)), LData + size_t(Y) * LStride, LStride);
  }
  // Reached after the last check has passed. The size, formats, palette and pixels are taken over
  // together; the canvas keeps its settings.
  FWidth = LNew.FWidth;
  FHeight = LNew.FHeight;
  FStride = LNew.FStride;
  FPixelFormat = LFormat;
  FAlphaFormat = LAlpha;
  FPalette = LPalette;
  FPixels.swap(LNew.FPixels);
}

// Writes the picture as a BMP image with a 40-byte header. The height is positive and the rows are
// bottom-up already, so the buffer is appended unchanged. Such a header carries no alpha mask: a
// 32-bit picture keeps its alpha bytes, but LoadFromMemory gives it back with afIgnored.
std::vector<uint8_t> TBitmap::SaveToMemory() const {
  // Without masks a 16-bit image would be read back as pf15bit.
  const bool LMasks = FPixelFormat == pf16bit;
  const uint32_t LPaletteBytes = FPixelFormat == pf8bit ? 256 * 4 : 0;
  // The pixels start after headers, masks and palette: at 54 normally, at 66 for pf16bit and at 54
  // + 1024 = 1078 for pf8bit.
  const uint32_t LOffset = 14 + 40 + (LMasks ? 12 : 0) + LPaletteBytes;
  const uint32_t LImageSize = uint32_t(FPixels.size());
  std::vector<uint8_t> V;
  V.reserve(size_t(LOffset) + LImageSize);
  V.push_back('B');
  V.push_back('M');
  Put32(V, LOffset + LImageSize);
  Put32(V, 0);
  Put32(V, LOffset);
  Put32(V, 40);
  Put32(V, uint32_t(FWidth));
  Put32(V, uint32_t(FHeight));
  Put16(V, 1);
  Put16(V, uint32_t(BitsPerPixel()));
  Put32(V, LMasks ? BI_BITFIELDS_ : BI_RGB_);
  Put32(V, LImageSize);
  Put32(V, 3780);  // 96 dots an inch
  Put32(V, 3780);
  Put32(V, LPaletteBytes / 4);
  Put32(V, 0);
  if (LMasks) {
    Put32(V, 0xF800);
    Put32(V, 0x07E0);
    Put32(V, 0x001F);
  }
  // Palette entries lie in the file as blue, green, red and a zero byte, so the channels are taken
  // apart and put together again in that order.
  if (LPaletteBytes)
    for (TColor C : FPalette) Put32(V, uint32_t(GetBValue(C)) | (uint32_t(GetGValue(C)) << 8) | (uint32_t(GetRValue(C)) << 16));
  V.insert(V.end(), FPixels.begin(), FPixels.end());
  return V;
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
  std::ifstream LFile(AFileName, std::ios::binary);
  if (!LFile) throw EInvalidGraphic(Format("Cannot open file \"%s\"", AFileName.c_str()));
  // The parentheses round the first argument are needed: without them the line would declare a
  // function. An empty file gives no bytes and is refused by the size check in LoadFromMemory.
  std::vector<uint8_t> LData((std::istreambuf_iterator<char>(LFile)), std::istreambuf_iterator<char>());
  LoadFromMemory(LData.data(), LData.size());
}

void TBitmap::SaveToFile(const std::string& AFileName) const {
  // The image is complete before the file is opened, so a failure while building it does not cut
  // off an existing file.
  std::vector<uint8_t> LData = SaveToMemory();
  std::ofstream LFile(AFileName, std::ios::binary | std::ios::trunc);
  if (!LFile) throw EInvalidGraphic(Format("Cannot create file \"%s\"", AFileName.c_str()));
  LFile.write(reinterpret_cast<const char*>(LData.data()), std::streamsize(LData.size()));
  if (!LFile) throw EInvalidGraphic(Format("Cannot write file \"%s\"", AFileName.c_str()));
}

// ---------------------------------------------------------------- TCanvas

namespace {

// Fills [X0, X1) x [Y0, Y1) of ABitmap with APacked, clipped to the bitmap.
void FillArea(TBitmap& ABitmap, int X0, int Y0, int X1, int Y1, uint32_t APacked) {
  // Clipping here lets callers pass coordinates far outside the picture; ScanLine would raise an
  // exception for such rows.
  X0 = std::max(X0, 0);
  Y0 = std::max(Y0, 0);
  X1 = std::min(X1, ABitmap.Width());
  Y1 = std::min(Y1, ABitmap.Height());
  if (X0 >= X1) return;
  for (int Y = Y0; Y < Y1; ++Y) FillPacked(ABitmap.ScanLine(Y), X0, X1, ABitmap.PixelFormat(), APacked);
}

void FillSpan(TBitmap& ABitmap, int Y, int X0, int X1, uint32_t APacked) { FillArea(ABitmap, X0, Y, X1, Y + 1, APacked); }

// The span of the ellipse's row Y (pixel centres inside), as [X0, X1); empty
// when X0 >= X1.
void EllipseSpan(double CX, double CY, double A, double B, int Y, int& X0, int& X1) {
  X0 = 0;
  X1 = 0;
  // Happens for the inner ellipse when the pen is as thick as the radius or thicker; the row then
  // counts as empty.
  if (A <= 0 || B <= 0) return;
  double DY = (Y + 0.5 - CY) / B;
  double Q = 1.0 - DY * DY;
  if (Q < 0) return;
  // Half the width of the ellipse at the height of the row's centre. For centre 5, radii 5 and row
  // 0, DY is -0.9 and T about 2.18, so the pixels whose centres lie inside are 3 to 6 and the span
  // is [3, 7).
  double T = A * std::sqrt(Q);
  X0 = int(std::ceil(CX - T - 0.5));
  X1 = int(std::floor(CX + T - 0.5)) + 1;
}

}  // namespace

TRect TCanvas::ClipRect() const { return Rect(0, 0, FBitmap.Width(), FBitmap.Height()); }

TColor TCanvas::Pixels(int X, int Y) const { return FBitmap.GetPixel(X, Y); }

void TCanvas::SetPixels(int X, int Y, TColor AColor) { FBitmap.SetPixel(X, Y, AColor); }

void TCanvas::FillRect(const TRect& ARect) {
  if (FBrush.Style() != bsSolid) return;
  FillArea(FBitmap, ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, FBitmap.PackColor(FBrush.Color()));
}

// Draws a frame inside the given corners, which may come in either order; the right and bottom
// edges are exclusive. From 0, 0 to 10, 6 with a pen of 2, the brush fills columns 2 to 7 of rows
// 2 and 3, and the frame takes the rest.
void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (X1 == X2 || Y1 == Y2) return;
  int W = std::max(1, FPen.Width());
  uint32_t LPen = FBitmap.PackColor(FPen.Color());
  if (FBrush.Style() == bsSolid)
    FillArea(FBitmap, X1 + W, Y1 + W, X2 - W, Y2 - W, FBitmap.PackColor(FBrush.Color()));
  // The limits keep a thick pen inside the rectangle and its strips apart: with height 3 and pen 2
  // the top strip takes two rows, the bottom strip one, and nothing is left for the sides.
  int LTopEnd = std::min(Y1 + W, Y2);
  int LBottomStart = std::max(Y2 - W, LTopEnd);
  FillArea(FBitmap, X1, Y1, X2, LTopEnd, LPen);
  FillArea(FBitmap, X1, LBottomStart, X2, Y2, LPen);
  FillArea(FBitmap, X1, LTopEnd, std::min(X1 + W, X2), LBottomStart, LPen);
  FillArea(FBitmap, std::max(X2 - W, X1 + W), LTopEnd, X2, LBottomStart, LPen);
}

// Draws row by row as the difference of two ellipses: the pen colours what lies in the outer but
// not in the inner one, whose radii are smaller by the pen width. A width below 1 counts as 1.
void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (X1 == X2 || Y1 == Y2) return;
  int W = std::max(1, FPen.Width());
  double CX = (X1 + X2) / 2.0, CY = (Y1 + Y2) / 2.0;
  double A = (X2 - X1) / 2.0, B = (Y2 - Y1) / 2.0;
  double IA = A - W, IB = B - W;
  uint32_t LPen = FBitmap.PackColor(FPen.Color());
  bool LFill = FBrush.Style() == bsSolid;
  uint32_t LBrush = LFill ? FBitmap.PackColor(FBrush.Color()) : 0;
  // Rows outside the bitmap are dropped before the loop, so a large ellipse costs no more than its
  // visible rows.
  int LFirst = std::max(Y1, 0), LLast = std::min(Y2, FBitmap.Height());
  for (int Y = LFirst; Y < LLast; ++Y) {
    int O0, O1, I0, I1;
    EllipseSpan(CX, CY, A, B, Y, O0, O1);
    if (O0 >= O1) continue;
    EllipseSpan(CX, CY, IA, IB, Y, I0, I1);
    // Near the top and bottom the row misses the inner ellipse, so the pen covers the whole span.
    if (I0 >= I1) {
      FillSpan(FBitmap, Y, O0, O1, LPen);
      continue;
    }
    FillSpan(FBitmap, Y, O0, I0, LPen);
    FillSpan(FBitmap, Y, I1, O1, LPen);
    // Without a solid brush the inside keeps what was there before.
    if (LFill) FillSpan(FBitmap, Y, I0, I1, LBrush);
  }
}

// The height comes from the font alone, so it is the same for an empty text.
int TCanvas::TextHeight(const std::string& AText) const { return FFont.PixelHeight(); }

int TCanvas::TextWidth(const std::string& AText) const {
  int LHeight = FFont.PixelHeight();
  int LColumns = FFont.Bold() ? kBoldCellColumns : kCellColumns;
  // The cell keeps the proportions of the font matrix, rounded: a height of 16 gives (96 + 5) / 10
  // = 10 pixels, or 11 in bold. TextOut uses the same formula, and the two must stay equal for
  // measured text to fit.
  int LCell = std::max(1, (LHeight * LColumns + kCellRows / 2) / kCellRows);
  // Characters are counted, not bytes, and each takes the same width.
  return int(DecodeUtf8(AText).size()) * LCell;
}

// Draws the text with its top-left corner at X, Y by enlarging or shrinking the font matrix to the
// pixel height. A solid brush first paints the background of the whole text; with another style
// the picture shows through between the strokes.
void TCanvas::TextOut(int X, int Y, const std::string& AText) {
  std::vector<uint32_t> LCodes = DecodeUtf8(AText);
  if (LCodes.empty()) return;
  const bool LBold = FFont.Bold(), LUnderline = FFont.Underline();
  const int LHeight = FFont.PixelHeight();
  const int LColumns = LBold ? kBoldCellColumns : kCellColumns;
  const int LCell = std::max(1, (LHeight * LColumns + kCellRows / 2) / kCellRows);
  const int LWidth = int(LCodes.size()) * LCell;
  if (FBrush.Style() == bsSolid)
    FillArea(FBitmap, X, Y, X + LWidth, Y + LHeight, FBitmap.PackColor(FBrush.Color()));
  const uint32_t LInk = FBitmap.PackColor(FFont.Color());
  std::vector<int> LSrcColumn(static_cast<size_t>(LCell));
  // For each pixel column of a cell, the font column it shows: in a cell 10 wide with 6 columns,
  // pixel 5 shows column 3.
  for (int DX = 0; DX < LCell; ++DX) LSrcColumn[size_t(DX)] = DX * LColumns / LCell;
  int LFirst = std::max(Y, 0), LLast = std::min(Y + LHeight, FBitmap.Height());
  for (int DY = LFirst; DY < LLast; ++DY) {
    // Rows are mapped in the same way: at height 16, pixel row 7 shows cell row 70 / 16 = 4. DY
    // starts at the visible part, but the offset is taken from Y, so text cut off at the top keeps
    // its shape.
    int LCellRow = (DY - Y) * kCellRows / LHeight;
    for (size_t I = 0; I < LCodes.size(); ++I) {
      uint32_t LBits = GlyphRowBits(GlyphOf(LCodes[I]), LCellRow, LBold, LUnderline);
      if (LBits == 0) continue;
      int LCellX = X + int(I) * LCell;
      int LSpanStart = -1;
      // Joins neighbouring ink pixels into one span. The loop goes one step past the cell, where
      // LOn is false, to close a run that reaches the right edge; the test of DX comes first so
      // that LSrcColumn is not read there.
      for (int DX = 0; DX <= LCell; ++DX) {
        bool LOn = DX < LCell && ((LBits >> (LColumns - 1 - LSrcColumn[size_t(DX)])) & 1);
        if (LOn && LSpanStart < 0) LSpanStart = DX;
        if (!LOn && LSpanStart >= 0) {
          // FillSpan clips at the sides, so text may start left of the bitmap or run beyond it.
          FillSpan(FBitmap, DY, LCellX + LSpanStart, LCellX + DX, LInk);
          LSpanStart = -1;
        }
      }
    }
  }
}

// The graphic draws itself, at its own size; other kinds of TGraphic take part through their
// DrawTo.
void TCanvas::Draw(int X, int Y, const TGraphic& AGraphic) {
  AGraphic.DrawTo(*this, Rect(X, Y, X + AGraphic.Width(), Y + AGraphic.Height()));
}

void TCanvas::StretchDraw(const TRect& ARect, const TGraphic& AGraphic) { AGraphic.DrawTo(*this, ARect); }

}  // namespace wodex
