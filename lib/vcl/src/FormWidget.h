// The Qt windows behind forms and controls. Internal to lib/vcl.
#pragma once

#include <QWidget>

class TForm;
class TControl;

namespace vclqt {

// Every backing widget knows its control, so that focus and events can be mapped back.
void Bind(QWidget* w, TControl* c);
TControl* ControlOf(const QWidget* w);

}  // namespace vclqt

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  TForm* form_;
};
