/*
 * Builds the form for a frame pipe run and ties it to a logic object that knows nothing of FLTK.
 * Button handlers copy the control values into FLogic and call it; FLogic answers through
 * callbacks that fill the log, the status line and the preview window. A successful library load
 * is what activates the start button here. Preview pictures go to a separate top-level window,
 * which takes their size and hands them to a picture box holding its own RGB copy.
 */
#include "FrameInputOutputFrm.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include "DemoApp.h"
#include "EncoderForm.h"

namespace wodex::demo {

namespace {

constexpr int kWidth = 560, kHeight = 420;
using F = TfrmFrameInputOutput;
const Fl_Color kSkyBlue = fl_rgb_color(166, 202, 240);

Fl_Round_Button* MakeRadio(int X, int Y, const char* ACaption) {
  auto* LRadio = new Fl_Round_Button(X, Y, 60, 25, ACaption);
  LRadio->type(FL_RADIO_BUTTON);
  return LRadio;
}

}  // namespace

TPictureBox::TPictureBox(int X, int Y, int W, int H) : Fl_Widget(X, Y, W, H) { color(kSkyBlue); }

// Defined here, where Fl_RGB_Image is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TPictureBox::~TPictureBox() = default;

void TPictureBox::SetPicture(const TBitmap& ABitmap) {
  const int W = ABitmap.Width(), H = ABitmap.Height();
  // The old image goes before FPixels is resized: an Fl_RGB_Image made from an array points into
  // that array and does not copy it.
  FScaled.reset();
  FImage.reset();
  if (W <= 0 || H <= 0) {
    redraw();
    return;
  }
  // Three bytes a pixel without row padding, so 320x240 takes 230400 bytes.
  FPixels.resize(static_cast<size_t>(W) * H * 3);
  unsigned char* P = FPixels.data();
  for (int Y = 0; Y < H; Y++)
    for (int X = 0; X < W; X++, P += 3) {
      const TColor C = ABitmap.GetPixel(X, Y);
      P[0] = GetRValue(C), P[1] = GetGValue(C), P[2] = GetBValue(C);
    }
  FImage = std::make_unique<Fl_RGB_Image>(FPixels.data(), W, H, 3);
  redraw();
}

void TPictureBox::Clear() {
  FScaled.reset();
  FImage.reset();
  redraw();
}

void TPictureBox::draw() {
  if (!FImage) {
    fl_rectf(x(), y(), w(), h(), color());
    return;
  }
  if (FImage->w() == w() && FImage->h() == h()) {
    FImage->draw(x(), y());
    return;
  }
  // The stretched copy is kept between redraws and made again when the widget size changes;
  // SetPicture and Clear drop it when the picture changes.
  if (!FScaled || FScaled->w() != w() || FScaled->h() != h())
    FScaled.reset(static_cast<Fl_RGB_Image*>(FImage->copy(w(), h())));
  FScaled->draw(x(), y());
}

TPreviewWindow::TPreviewWindow() : Fl_Double_Window(320, 240) {
  FImage = new TPictureBox(0, 0, w(), h());
  end();
  resizable(FImage);
  position((Fl::w() - w()) / 2, (Fl::h() - h()) / 2);
}

void TPreviewWindow::ShowOnTop() {
  // An iconified FLTK window is shown() but not visible(), so it gets past this test and is raised
  // again.
  if (shown() && visible()) return;
  show();
  SetStayOnTop(*this);
}

void TPreviewWindow::ShowPicture(const TBitmap& ABitmap, int32_t AFrameNumber, bool AShow) {
  // The window takes the size of the picture, and the resizable box follows. An empty picture
  // leaves the size as it was.
  if (ABitmap.Width() > 0 && ABitmap.Height() > 0 && (w() != ABitmap.Width() || h() != ABitmap.Height()))
    size(ABitmap.Width(), ABitmap.Height());
  copy_label(Format("#%d", AFrameNumber).c_str());
  FImage->SetPicture(ABitmap);
  if (AShow) ShowOnTop();
}

void TPreviewWindow::Restart() {
  ShowOnTop();
  FImage->Clear();
  copy_label("");
}

TfrmFrameInputOutput::TfrmFrameInputOutput(const std::string& AExeDir)
    : Fl_Double_Window(kWidth, kHeight),
      FLogic(AExeDir),
      FTitle(FLogic.Title()) {
  // label() keeps the pointer without copying the text, which is why the title lives in the member
  // FTitle.
  label(FTitle.c_str());
  btnOpen = MakeButton(10, 10, 90, "Load AVLib", Handle<F, &F::btnOpenClick>, this);
  FRun = std::make_unique<TRunControls>(105, 10, FLogic, Handle<F, &F::btnStartClick>, this);
  chkPreview = MakeCheck(10, 45, 90, "Preview", true);
  chkPreview->callback(Handle<F, &F::chkPreviewClick>, this);
  cboInput = new Fl_Choice(150, 45, 100, 25, "Input");
  // btnStartClick casts the list index to TInputKind, so the order must match that enum: "DC" at
  // index 2 becomes ikDC.
  for (const char* LItem : {"Canvas", "BMP", "DC", "YUV"}) cboInput->add(LItem);
  cboInput->value(0);
  // FLTK makes radio buttons exclusive within their parent, so the group keeps these four
  // together. Its end() makes the form the current group again for the memo and the status line.
  auto* LOutputs = new Fl_Group(270, 45, 280, 25);
  rdoRGB = MakeRadio(270, 45, "RGB");
  rdoJPG = MakeRadio(340, 45, "JPG");
  rdoYUV = MakeRadio(410, 45, "YUV");
  rdoH264 = MakeRadio(480, 45, "H264");
  LOutputs->end();
  rdoRGB->setonly();
  mmoLog = new TMemo(10, 80, kWidth - 20, kHeight - 120);
  lblStatus = new Fl_Box(10, kHeight - 35, kWidth - 20, 25, "Status");
  lblStatus->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  // Must come before the preview window is made, or that window would be added to the form as a
  // child.
  end();
  resizable(mmoLog);
  // A window of its own, not a child of the form.
  FPreview = std::make_unique<TPreviewWindow>();

  FLogic.OnLog = [this](const std::string& ALine) { mmoLog->AddLine(ALine); };
  FLogic.OnStatus = [this](const std::string& AText) { lblStatus->copy_label(AText.c_str()); };
  FLogic.OnIdle = [this] { FRun->SetIdle(true); };
  FLogic.OnWarning = [](const std::string& ATitle, const std::string& AMessage) {
    fl_message_title(ATitle.c_str());
    fl_alert("%s", AMessage.c_str());
  };
  FLogic.OnPreviewStart = [this] { FPreview->Restart(); };
  // The check box is read as each picture arrives, so after unticking the hidden window still
  // takes pictures but does not pop up again.
  FLogic.OnPreviewPicture = [this](const TBitmap& ABitmap, int32_t AFrameNumber) {
    FPreview->ShowPicture(ABitmap, AFrameNumber, chkPreview->value() != 0);
  };
}

// FLogic is declared before FPreview and FRun and so is destroyed after them. Dropping the
// callbacks first keeps its shutdown from reaching widgets that are already gone.
TfrmFrameInputOutput::~TfrmFrameInputOutput() {
  FLogic.OnLog = nullptr;
  FLogic.OnStatus = nullptr;
  FLogic.OnIdle = nullptr;
  FLogic.OnWarning = nullptr;
  FLogic.OnPreviewStart = nullptr;
  FLogic.OnPreviewPicture = nullptr;
}

void TfrmFrameInputOutput::btnOpenClick() {
  // A failed load leaves the button active for another try.
  if (!FLogic.LoadLibraries()) return;
  btnOpen->deactivate();
  FRun->btnStart->activate();
  FRun->btnStart->take_focus();
}

void TfrmFrameInputOutput::btnStartClick() {
  FLogic.Preview = chkPreview->value() != 0;
  FLogic.Input = static_cast<TInputKind>(cboInput->value());
  // With none of the other three buttons set, the output is raw RGB.
  FLogic.Output = rdoJPG->value() ? okJPG : rdoYUV->value() ? okYUV : rdoH264->value() ? okH264 : okRGB;
  if (!FLogic.Start()) return;
  FRun->SetRunning();
}

void TfrmFrameInputOutput::chkPreviewClick() {
  // Ticking the box again does not show the window at once; the next picture does, through
  // ShowPicture.
  if (!chkPreview->value()) FPreview->hide();
  FLogic.SetPreview(chkPreview->value() != 0);
}

}  // namespace wodex::demo
