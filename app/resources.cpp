// The dialog and string resources as data.
#include "app/resources.h"

#include <iterator>

namespace qx {

namespace {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

// Every dialog is a modal frame with caption and close box, in MS Sans Serif 8 pt.
constexpr uint32_t kDialogStyle =
    ui::kDsModalFrame | ui::kWsPopup | ui::kWsCaption | ui::kWsSysMenu | ui::kDsSetFont;
constexpr const char* kFontName = "MS Sans Serif";
constexpr uint16_t kFontPoints = 8;

// Control styles by kind. Push buttons are tab stops, as a resource compiler makes them; the
// edit fields scroll horizontally and have a border, as the dialog tables say.
constexpr uint32_t kDefButtonStyle = ui::kBsDefPushButton | ui::kWsTabStop;
constexpr uint32_t kButtonStyle = ui::kBsPushButton | ui::kWsTabStop;
constexpr uint32_t kLeftTextStyle = ui::kSsLeft;
constexpr uint32_t kCentreTextStyle = ui::kSsCenter;
constexpr uint32_t kEditStyle = ui::kEsAutoHScroll | ui::kWsBorder | ui::kWsTabStop;
constexpr uint32_t kProgressStyle = 0;

// Dialog 129, the main dialog, 321 x 94 dialog units.
constexpr ControlTemplate kMainControls[] = {
    {ControlKind::kDefPushButton, kControlUnzip, "Unzip", 264, 7, 50, 14, kDefButtonStyle, 0},
    {ControlKind::kPushButton, ui::kIdCancel, "Close", 264, 24, 50, 14, kButtonStyle, 0},
    {ControlKind::kStaticText, kControlInstruction,
     "To unzip all files to the specified folder, press the Unzip button.", 7, 7, 254, 26,
     kLeftTextStyle, 0},
    {ControlKind::kStaticText, ui::kIdNone, "Unzip to folder:", 7, 31, 144, 11, kLeftTextStyle, 0},
    {ControlKind::kEdit, kControlFolder, "", 7, 44, 206, 13, kEditStyle, 0},
    {ControlKind::kPushButton, kControlBrowse, "Browse", 217, 44, 41, 14, kButtonStyle, 0},
    // The bar's window text is never shown.
    {ControlKind::kProgressBar, kControlProgress, "Progress1", 7, 74, 307, 13, kProgressStyle, 0},
    {ControlKind::kStaticText, kControlStatus, "", 7, 63, 92, 10, kLeftTextStyle, 0},
    {ControlKind::kStaticText, kControlFinished, "", 261, 61, 53, 11, kCentreTextStyle, 0},
};

// Dialog 130, the password dialog, 246 x 47. Windows shows the typed password (no ES_PASSWORD);
// a terminal does not echo it.
constexpr ControlTemplate kPasswordControls[] = {
    {ControlKind::kDefPushButton, ui::kIdOk, "OK", 189, 7, 50, 14, kDefButtonStyle, 0},
    {ControlKind::kPushButton, ui::kIdCancel, "Cancel", 189, 26, 50, 14, kButtonStyle, 0},
    {ControlKind::kStaticText, ui::kIdNone,
     "This self-extracting EXE is encrypted. Enter a password to unzip:", 7, 7, 120, 20,
     kLeftTextStyle, 0},
    {ControlKind::kEdit, kControlPassword, "", 7, 29, 161, 12, kEditStyle, ui::kHintNoEcho},
};

// Dialog 139, the finished dialog, 299 x 57.
constexpr ControlTemplate kFinishedControls[] = {
    {ControlKind::kDefPushButton, kControlFinishedOk, "OK", 242, 36, 50, 14, kDefButtonStyle, 0},
    {ControlKind::kStaticText, kControlFinishedText, "Finished.", 7, 7, 285, 27, kLeftTextStyle,
     0},
};

constexpr DialogTemplate kDialogs[] = {
    {kDialogMain, "Quorvex Zip Self-Extractor", 321, 94, kDialogStyle, kFontName, kFontPoints,
     kMainControls, std::size(kMainControls)},
    {kDialogPassword, "Enter Password", 246, 47, kDialogStyle, kFontName, kFontPoints,
     kPasswordControls, std::size(kPasswordControls)},
    {kDialogFinished, "Finished.", 299, 57, kDialogStyle, kFontName, kFontPoints,
     kFinishedControls, std::size(kFinishedControls)},
};

struct StringResource {
  uint32_t id;
  const char* text;
};
constexpr StringResource kStrings[] = {
    {kStringProductName, "Harvock"},
    {kStringClassName, "SELFEXTRACT"},
};

}  // namespace

const ui::DialogTemplate* findDialogTemplate(uint32_t id) {
  for (const DialogTemplate& d : kDialogs) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const char* findStringResource(uint32_t id) {
  for (const StringResource& s : kStrings) {
    if (s.id == id) return s.text;
  }
  return nullptr;
}

}  // namespace qx
