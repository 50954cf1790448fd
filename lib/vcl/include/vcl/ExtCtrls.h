// Shapes and the image control.
#pragma once

#include <memory>

#include <graphics/Graphics.h>
#include <vcl/Controls.h>

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// Default: a rectangle with a solid black outline one pixel wide and a solid white inside.
class TShape : public TControl {
 public:
  explicit TShape(TComponent* AOwner);
  std::string ClassName() const override { return "TShape"; }

  TColor PenColor() const { return penColor_; }
  void SetPenColor(TColor Value);
  int PenWidth() const { return penWidth_; }
  void SetPenWidth(int Value);
  TColor BrushColor() const { return brushColor_; }
  void SetBrushColor(TColor Value);
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType Value);

 private:
  TColor penColor_ = clBlack;
  int penWidth_ = 1;
  TColor brushColor_ = clWhite;
  TShapeType shape_ = stRectangle;
};

// Draws its picture at its own size from the top-left corner, cut off at the control's edges
// (Stretch and Center false, the defaults).
class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  std::string ClassName() const override { return "TImage"; }

  TPicture* Picture() const { return picture_.get(); }
  void SetPicture(const TPicture* Value) { picture_->Assign(Value); }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool Value);
  bool Center() const { return center_; }
  void SetCenter(bool Value);

 private:
  std::unique_ptr<TPicture> picture_;
  bool stretch_ = false;
  bool center_ = false;
};
