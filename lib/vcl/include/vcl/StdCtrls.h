// Buttons, labels, the combo box and the group box.
#pragma once

#include <string>
#include <vector>

#include <vcl/Controls.h>

// Enter and space press a button only while it has the focus; there is no default or cancel button.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  std::string ClassName() const override { return "TButton"; }

 protected:
  void CaptionChanged() override;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);
  std::string ClassName() const override { return "TLabel"; }

  // Sized to the text: one line high per line; with WordWrap the width stays and the height follows.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool Value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool Value);

 protected:
  void CaptionChanged() override;
  void FontChanged() override;
  void Loaded() override;

 private:
  void AdjustSize();

  bool autoSize_ = true;
  bool wordWrap_ = false;
  bool transparent_ = false;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// csDropDownList: a list without edit part. OnChange comes from the user only: a pick with mouse or
// arrow keys, the typing search when it selects another entry, and Backspace (which shortens the
// typing search) even without a pick. Setting Text or ItemIndex by program raises nothing.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* AOwner);
  std::string ClassName() const override { return "TComboBox"; }

  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle Value) { style_ = Value; }
  const std::vector<std::string>& Items() const { return items_; }
  void SetItems(const std::vector<std::string>& Value);
  int ItemIndex() const;
  void SetItemIndex(int Value);
  // The selected entry's text, empty when none is selected.
  std::string Text() const;
  // A list without edit part takes no text: nothing is selected by it.
  void SetText(const std::string& Value);
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int Value) { itemHeight_ = Value; }
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int Value);
  bool AutoComplete() const { return autoComplete_; }
  void SetAutoComplete(bool Value) { autoComplete_ = Value; }

  TNotifyEvent OnChange;
  void Change();

  // The typing search: a character typed by the user; Backspace as '\b'.
  void TypeSearch(char32_t Character);

 private:
  TComboBoxStyle style_ = csDropDown;
  std::vector<std::string> items_;
  int itemHeight_ = 13;
  int dropDownCount_ = 8;
  bool autoComplete_ = true;
  std::u32string search_;
  long long lastKeyMs_ = 0;
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* AOwner);
  std::string ClassName() const override { return "TGroupBox"; }

 protected:
  void CaptionChanged() override;
};
