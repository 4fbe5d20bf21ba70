#pragma once
// Device-independent bitmaps and a canvas to draw on them, standing in for the
// class library's graphics classes. Pixels are stored as in a Windows DIB: rows
// padded to four bytes and stored bottom-up (ScanLine(0), the top row, lies at
// the highest address; Bits() is the lowest row).
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace wodex {

// R + G * 256 + B * 65536.
using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor RGBColor(uint8_t R, uint8_t G, uint8_t B) {
  return TColor(R) | (TColor(G) << 8) | (TColor(B) << 16);
}
constexpr uint8_t GetRValue(TColor C) { return uint8_t(C); }
constexpr uint8_t GetGValue(TColor C) { return uint8_t(C >> 8); }
constexpr uint8_t GetBValue(TColor C) { return uint8_t(C >> 16); }

struct TPoint {
  int X = 0;
  int Y = 0;
};

// Right and bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int ALeft, int ATop, int ARight, int ABottom) { return TRect{ALeft, ATop, ARight, ABottom}; }

// The class library's pixel formats; bitmaps here hold pf8bit to pf32bit.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// How the fourth byte of a 32-bit pixel is used when the bitmap is drawn.
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

enum TBrushStyle { bsSolid, bsClear };

// A malformed or unsupported image file.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class TCanvas;

// Something that can be drawn on a canvas.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() <= 0 || Height() <= 0; }

 protected:
  friend class TCanvas;
  // Draws the whole graphic into ARect of ACanvas, scaled to fit.
  virtual void DrawTo(TCanvas& ACanvas, const TRect& ARect) const = 0;
};

class TPen {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor AValue) { FColor = AValue; }
  // Line width in pixels; 0 draws one pixel wide.
  int Width() const { return FWidth; }
  void SetWidth(int AValue) { FWidth = AValue < 0 ? 0 : AValue; }

 private:
  TColor FColor = clBlack;
  int FWidth = 1;
};

class TBrush {
 public:
  TColor Color() const { return FColor; }
  void SetColor(TColor AValue) { FColor = AValue; }
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle AValue) { FStyle = AValue; }

 private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
};

// Text is drawn with a built-in bitmap font scaled to Size (points at 96 pixels
// an inch); Name is kept for the host.
class TFont {
 public:
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  int Size() const { return FSize; }
  void SetSize(int AValue) { FSize = AValue; }
  TColor Color() const { return FColor; }
  void SetColor(TColor AValue) { FColor = AValue; }
  bool Bold() const { return FBold; }
  void SetBold(bool AValue) { FBold = AValue; }
  bool Underline() const { return FUnderline; }
  void SetUnderline(bool AValue) { FUnderline = AValue; }
  // Height of a line of text in pixels.
  int PixelHeight() const;

 private:
  std::string FName = "Tahoma";
  int FSize = 8;
  TColor FColor = clBlack;
  bool FBold = false;
  bool FUnderline = false;
};

class TBitmap;

// Draws on one bitmap. Lock/Unlock serialise the threads that share it; the
// drawing routines themselves do not lock.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& ABitmap) : FBitmap(ABitmap) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }

  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }
  TFont& Font() { return FFont; }
  const TBrush& Brush() const { return FBrush; }
  // The whole bitmap.
  TRect ClipRect() const;

  TColor Pixels(int X, int Y) const;
  void SetPixels(int X, int Y, TColor AColor);

  // Fills ARect with the brush (nothing with a clear brush).
  void FillRect(const TRect& ARect);
  // Outline with the pen (drawn inside the rectangle), inside with the brush.
  void Rectangle(int X1, int Y1, int X2, int Y2);
  void Rectangle(const TRect& ARect) { Rectangle(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom); }
  // The ellipse inscribed in the rectangle: outline with the pen, inside with the brush.
  void Ellipse(int X1, int Y1, int X2, int Y2);
  void Ellipse(const TRect& ARect) { Ellipse(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom); }
  // Draws UTF-8 text with its top-left corner at (X, Y); a solid brush fills
  // the text's box first.
  void TextOut(int X, int Y, const std::string& AText);
  int TextWidth(const std::string& AText) const;
  int TextHeight(const std::string& AText) const;
  // Draws AGraphic unscaled at (X, Y); a 32-bit bitmap with an alpha format
  // is blended by its alpha.
  void Draw(int X, int Y, const TGraphic& AGraphic);
  // Draws AGraphic scaled into ARect.
  void StretchDraw(const TRect& ARect, const TGraphic& AGraphic);

 private:
  friend class TBitmap;
  TBitmap& FBitmap;
  std::recursive_mutex FLock;
  TPen FPen;
  TBrush FBrush;
  TFont FFont;
};

using TPalette = std::array<TColor, 256>;

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int AWidth, int AHeight, TPixelFormat APixelFormat = pf24bit);
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  void SetWidth(int AValue) { SetSize(AValue, FHeight); }
  void SetHeight(int AValue) { SetSize(FWidth, AValue); }
  // Keeps the pixels that stay inside; new pixels get the brush colour when the
  // brush is solid, else zero.
  void SetSize(int AWidth, int AHeight);

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Converts the pixels to the new format; only pf8bit to pf32bit are allowed.
  void SetPixelFormat(TPixelFormat AValue);
  TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
  void SetAlphaFormat(TAlphaFormat AValue) { FAlphaFormat = AValue; }
  // Bits a stored pixel: 8, 16, 16, 24 or 32.
  int BitsPerPixel() const;
  // Bytes a row, a multiple of four.
  int Stride() const { return FStride; }
  std::size_t ImageSize() const { return FPixels.size(); }

  // Row Y, counted from the top.
  uint8_t* ScanLine(int Y);
  const uint8_t* ScanLine(int Y) const;
  // The lowest row, the start of the pixel buffer.
  uint8_t* Bits() { return FPixels.data(); }
  const uint8_t* Bits() const { return FPixels.data(); }

  // The colour table of 8-bit pixels; 3-3-2 (red in the low bits) by default.
  const TPalette& Palette() const { return FPalette; }
  void SetPalette(const TPalette& AValue) { FPalette = AValue; }
  static const TPalette& DefaultPalette();

  TCanvas& Canvas() { return FCanvas; }
  const TCanvas& Canvas() const { return FCanvas; }

  // Copies size, format, palette, alpha format and pixels of ASource.
  void Assign(const TBitmap& ASource);

  // Windows BMP files: 8, 16, 24 and 32 bits, bottom-up or top-down. A bitmap
  // is saved in its own pixel format.
  void LoadFromFile(const std::string& AFileName);
  void SaveToFile(const std::string& AFileName) const;
  void LoadFromMemory(const void* AData, std::size_t ASize);
  std::vector<uint8_t> SaveToMemory() const;

  // Pixel access by colour (slow path, for drawing and conversions).
  TColor GetPixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor AColor);
  // The stored value of AColor: a palette index at 8 bits, else packed bits.
  uint32_t PackColor(TColor AColor) const;

 protected:
  void DrawTo(TCanvas& ACanvas, const TRect& ARect) const override;

 private:
  friend class TCanvas;
  void Allocate(int AWidth, int AHeight, TPixelFormat AFormat, std::vector<uint8_t>& APixels, int& AStride) const;

  int FWidth = 0;
  int FHeight = 0;
  int FStride = 0;
  TPixelFormat FPixelFormat = pf24bit;
  TAlphaFormat FAlphaFormat = afIgnored;
  TPalette FPalette;
  std::vector<uint8_t> FPixels;
  TCanvas FCanvas;
};

}  // namespace wodex
