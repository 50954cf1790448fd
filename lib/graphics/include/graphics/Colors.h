// Colours and the font description as the layout and the controls use them. No Qt: the window layer
// turns a TColor into a real colour (system colours from the desktop's palette) and a TFont into a
// real font.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// 0x00BBGGRR for a plain colour; 0x80000000 | index for a system colour, resolved when drawn.
using TColor = std::uint32_t;

constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

constexpr TColor clSystemColor = 0x80000000u;
constexpr bool IsSystemColor(TColor c) { return (c & clSystemColor) != 0; }
constexpr int SystemColorIndex(TColor c) { return static_cast<int>(c & 0xFF); }

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clMaroon = RGB(128, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clWhite = RGB(255, 255, 255);

// System colours by their Windows index (COLOR_WINDOW = 5 ...).
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A set of TFontStyle values.
class TFontStyles {
 public:
  TFontStyles() = default;
  TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (TFontStyle s : styles) bits_ |= s;
  }
  bool Contains(TFontStyle s) const { return (bits_ & s) != 0; }
  TFontStyles& operator<<(TFontStyle s) { bits_ |= s; return *this; }
  TFontStyles& operator>>(TFontStyle s) { bits_ &= ~static_cast<int>(s); return *this; }
  bool operator==(const TFontStyles&) const = default;
  int Bits() const { return bits_; }

 private:
  int bits_ = 0;
};

// Font description. Height < 0 is the character height in pixels (without internal leading),
// Height > 0 the cell height. Whoever shows text with it listens to OnChange.
class TFont {
 public:
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { if (v != name_) { name_ = v; Changed(); } }
  int Height() const { return height_; }
  void SetHeight(int v) { if (v != height_) { height_ = v; Changed(); } }
  TColor Color() const { return color_; }
  void SetColor(TColor v) { if (v != color_) { color_ = v; Changed(); } }
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v) { if (!(v == style_)) { style_ = v; Changed(); } }
  int Charset() const { return charset_; }
  void SetCharset(int v) { if (v != charset_) { charset_ = v; Changed(); } }

  // Copies every setting and reports one change.
  void Assign(const TFont& other) {
    name_ = other.name_; height_ = other.height_; color_ = other.color_;
    style_ = other.style_; charset_ = other.charset_;
    Changed();
  }
  bool SameAs(const TFont& o) const {
    return name_ == o.name_ && height_ == o.height_ && color_ == o.color_ && style_ == o.style_ &&
           charset_ == o.charset_;
  }

  std::function<void()> OnChange;

 private:
  void Changed() { if (OnChange) OnChange(); }

  std::string name_ = "MS Sans Serif";
  int height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_;
  int charset_ = 1;  // DEFAULT_CHARSET
};
