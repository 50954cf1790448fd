// Window tests: one application object for the whole test program (offscreen), and a dialog service
// that records every box and answers it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <vcl/Dialogs.h>
#include <vcl/Forms.h>

class RecordingDialogs : public IDialogService {
 public:
  int ShowMessageBox(const TMessageBoxRequest& Request) override {
    boxes.push_back(Request);
    if (onBox) onBox(Request);
    return answer;
  }
  bool ExecuteOpenDialog(const TOpenDialogRequest& Request, std::string& FileName) override {
    openRequests.push_back(Request);
    if (openAnswer.empty()) return false;
    FileName = openAnswer;
    return true;
  }

  std::vector<TMessageBoxRequest> boxes;
  std::vector<TOpenDialogRequest> openRequests;
  std::function<void(const TMessageBoxRequest&)> onBox;
  int answer = mrOk;
  std::string openAnswer;  // empty: the user cancels
};

// The test program's application object, created before the first test.
TApplication& TestApplication();

// Installs a fresh RecordingDialogs for the lifetime of the object.
class ScopedDialogs {
 public:
  ScopedDialogs() { TestApplication().SetDialogService(&dialogs); }
  ~ScopedDialogs() { TestApplication().SetDialogService(nullptr); }
  RecordingDialogs dialogs;
};

// Lets Qt deliver what is queued (paints, posted events).
void ProcessEvents();
