// Forms and the application object.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <vcl/Controls.h>
#include <vcl/Dialogs.h>

class QApplication;
class TForm;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// The names a form class exposes to its layout: members (components stored by name) and handlers
// (methods bound to events by name), each in declaration order.
class TPublished {
 public:
  template <class T>
  void Field(const std::string& Name, T*& Member) {
    fields_.push_back({Name, [&Member](TComponent* c) {
                         auto* p = dynamic_cast<T*>(c);
                         if (p == nullptr) return false;
                         Member = p;
                         return true;
                       },
                       [&Member] { return Member != nullptr; }});
  }
  template <class F>
  void Method(const std::string& Name, F* Self, void (F::*Handler)(TObject* Sender)) {
    methods_.push_back({Name, [Self, Handler](TObject* Sender) { (Self->*Handler)(Sender); }});
  }

  struct FieldEntry {
    std::string name;
    std::function<bool(TComponent*)> assign;  // false: the component is of another class
    std::function<bool()> assigned;
  };
  struct MethodEntry {
    std::string name;
    TNotifyEvent handler;
  };
  const std::vector<FieldEntry>& Fields() const { return fields_; }
  const std::vector<MethodEntry>& Methods() const { return methods_; }
  const FieldEntry* FindField(const std::string& Name) const;
  const MethodEntry* FindMethod(const std::string& Name) const;

 private:
  std::vector<FieldEntry> fields_;
  std::vector<MethodEntry> methods_;
};

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;
  std::string ClassName() const override { return "TForm"; }

  // Left/Top/Width/Height are the outer frame's; the client area is the inside.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  int ClientWidth() const override;
  int ClientHeight() const override;
  // Keep the left and top edge; only the right or the lower edge moves.
  void SetClientWidth(int Value);
  void SetClientHeight(int Value);

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle Value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition Value) { position_ = Value; }
  bool OldCreateOrder() const { return oldCreateOrder_; }
  void SetOldCreateOrder(bool Value) { oldCreateOrder_ = Value; }
  int PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int Value) { pixelsPerInch_ = Value; }
  int TextHeight() const { return textHeight_; }
  void SetTextHeight(int Value) { textHeight_ = Value; }

  // What the close box, Alt+F4 and the system's close request do: ask OnCloseQuery, run OnClose,
  // and for the main form end the application (the loop stops once it takes the posted quit).
  void Close();
  void ShowForm();
  TWinControl* ActiveControl() const;
  // The next control in the form's own tab order that can take the focus, from Current on.
  TWinControl* FindNextControl(TWinControl* Current, bool GoForward) const;
  void SelectNext(TWinControl* Current, bool GoForward);
  // Gives the focus to the first control in tab order that can take it.
  void FocusFirstControl();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  QWidget* ClientWidget() const override;
  // The names exposed to the layout; filled by DefinePublished on first use.
  const TPublished& Published();

 protected:
  // Reads the layout stored for this class (resource ":/layouts/<ClassName>.dfm"), binds members and
  // handlers, and then runs OnCreate. Called at the end of the derived class's constructor.
  void ReadLayout();
  // A form class lists its members and handlers here.
  virtual void DefinePublished(TPublished& /*Names*/) {}
  void DoCreate();
  void ColorChanged() override;
  void FontChanged() override;
  // The window's place and size are set by SetBounds and the client size alone.
  void BoundsChanged() override {}

 private:
  friend class FormWidget;
  void UpdateFrame();

  TFormBorderStyle borderStyle_ = bsSizeable;
  TPosition position_ = poDesigned;
  bool oldCreateOrder_ = false;
  int pixelsPerInch_ = 96;
  int textHeight_ = 13;
  int clientWidth_ = 0, clientHeight_ = 0;
  bool shownOnce_ = false;
  std::unique_ptr<TPublished> published_;
};

class TApplication : public TComponent {
 public:
  // Creates the Qt application; one per process, stored in the global Application.
  TApplication(int& argc, char** argv);
  ~TApplication() override;
  std::string ClassName() const override { return "TApplication"; }

  void Initialize();
  // Allocates a form, stores it in Reference before its construction runs (cleared again when the
  // construction fails) and makes the first form the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    void* memory = ::operator new(sizeof(T));
    Reference = static_cast<T*>(memory);
    try {
      new (memory) T(this);
    } catch (...) {
      Reference = nullptr;
      ::operator delete(memory);
      throw;
    }
    FormCreated(Reference);
  }
  // Shows the main form and runs the message loop until Terminate.
  void Run();
  // Sets the end flag and posts the quit, which the loop takes after the current message.
  void Terminate();
  bool Terminated() const { return terminated_; }

  TForm* MainForm() const { return mainForm_; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }

  // The default error handling: lets go of any mouse capture, then a modal box with the message
  // (a "." appended where it ends in a character above "."), the title as caption, a stop icon, OK.
  void HandleException(const std::exception& E);
  void HandleUnknownException();
  void ShowException(const std::exception& E);
  int MessageBox(const std::string& Text, const std::string& Caption, int Flags);

  IDialogService* DialogService() const { return dialogs_; }
  // nullptr restores the Qt boxes. The service is not owned.
  void SetDialogService(IDialogService* Service);

  // The end of the desktop session asks whether the program may end: it agrees at once and saves
  // nothing.
  bool QueryEndSession();

  static std::string ExceptionMessageWithDot(const std::string& Message);

 private:
  void FormCreated(TForm* Form);

  std::unique_ptr<QApplication> qt_;
  std::string title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  IDialogService* dialogs_ = nullptr;
};

extern TApplication* Application;

// The application title from a program file's path: what follows the last "/", cut at the first ".",
// every character but the first lower-cased.
std::string ApplicationTitleFromPath(const std::string& Path);

// Runs a program: creates the application object, runs Body (the program's own start-up steps) and
// frees the application again. A failure escaping Body shows the task-modal "Anwendungsfehler" box
// and gives exit code 1; a normal end gives 0.
int RunApplication(int argc, char** argv, const std::function<void()>& Body);

// The box text of an exception that ends the program: "Exception %s in Modul %s bei %p.\r\n%s%s\r\n".
std::string ApplicationErrorText(const std::exception& E, const void* RaiseAddress);

// For test and benchmark builds only: called with the new application object right after
// RunApplication creates it (e.g. to answer boxes or watch for the first paint).
void SetApplicationStartHook(std::function<void(TApplication&)> Hook);
