// The dialogs and strings compiled into qxsfx.exe from app/resources.rc agree with the
// templates of app/resources.cpp that the other dialog backends draw: the compiled DIALOG
// resources are read back from the stub and compared field by field.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "app/resources.h"
#include "platform/win32/win32_text.h"

namespace qx {
namespace {

// Every control is also a visible child; the tables leave those bits out.
constexpr DWORD kChildBits = WS_CHILD | WS_VISIBLE;

// A control read back from a compiled DLGTEMPLATE.
struct CompiledControl {
  DWORD style = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t id = 0;
  std::wstring windowClass;  // in capitals (class names ignore case)
  std::wstring text;
};

struct CompiledDialog {
  DWORD style = 0;
  int16_t cx = 0, cy = 0;
  std::wstring caption;
  uint16_t fontPoints = 0;
  std::wstring fontName;
  std::vector<CompiledControl> controls;
};

// Reads the compiled (non-extended) dialog template format: a header, menu, class and caption
// (each a 0xFFFF ordinal or a zero-ended UTF-16 text), the font when DS_SETFONT is set, then
// each control DWORD-aligned with its class and text in the same two forms.
class TemplateReader {
 public:
  explicit TemplateReader(const uint8_t* data) : base_(data), p_(data) {}

  CompiledDialog read() {
    CompiledDialog d;
    d.style = dword();
    dword();  // extended style
    const uint16_t count = word();
    word();
    word();  // x, y
    d.cx = static_cast<int16_t>(word());
    d.cy = static_cast<int16_t>(word());
    nameOrOrdinal();  // menu
    nameOrOrdinal();  // class
    d.caption = nameOrOrdinal();
    if (d.style & DS_SETFONT) {
      d.fontPoints = word();
      d.fontName = text();
    }
    for (uint16_t i = 0; i < count; ++i) d.controls.push_back(control());
    return d;
  }

 private:
  CompiledControl control() {
    align();
    CompiledControl c;
    c.style = dword();
    dword();  // extended style
    c.x = static_cast<int16_t>(word());
    c.y = static_cast<int16_t>(word());
    c.cx = static_cast<int16_t>(word());
    c.cy = static_cast<int16_t>(word());
    c.id = word();
    c.windowClass = className();
    c.text = nameOrOrdinal();
    p_ += word();  // creation data
    return c;
  }

  std::wstring nameOrOrdinal() {
    const uint16_t first = peekWord();
    if (first == 0xFFFF) {
      p_ += 2;
      switch (const uint16_t atom = word()) {
        case 0x80:
          return L"BUTTON";
        case 0x81:
          return L"EDIT";
        case 0x82:
          return L"STATIC";
        default:
          return L"#" + std::to_wstring(atom);
      }
    }
    return text();
  }

  std::wstring className() {
    std::wstring name = nameOrOrdinal();
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  }

  std::wstring text() {
    std::wstring s;
    for (uint16_t c = word(); c != 0; c = word()) s += static_cast<wchar_t>(c);
    return s;
  }

  uint16_t peekWord() const { return static_cast<uint16_t>(p_[0] | (p_[1] << 8)); }
  uint16_t word() {
    const uint16_t v = peekWord();
    p_ += 2;
    return v;
  }
  DWORD dword() {
    const DWORD lo = word();
    return lo | (static_cast<DWORD>(word()) << 16);
  }
  void align() { p_ = base_ + ((p_ - base_ + 3) & ~3); }

  const uint8_t* base_;
  const uint8_t* p_;
};

std::wstring wide(const char* utf8) {
  std::wstring w;
  EXPECT_TRUE(platform::win32::toWide(utf8, &w));
  return w;
}

// The window class and the kind-specific style bits each control kind compiles to.
struct KindForm {
  const wchar_t* windowClass;
  DWORD kindStyle;  // the low bits that name the kind (BS_DEFPUSHBUTTON and the like)
};
KindForm formOf(ui::ControlKind kind) {
  switch (kind) {
    case ui::ControlKind::kPushButton:
      return {L"BUTTON", BS_PUSHBUTTON};
    case ui::ControlKind::kDefPushButton:
      return {L"BUTTON", BS_DEFPUSHBUTTON};
    case ui::ControlKind::kStaticText:
      return {L"STATIC", 0};
    case ui::ControlKind::kEdit:
      return {L"EDIT", 0};
    case ui::ControlKind::kProgressBar:
      return {L"MSCTLS_PROGRESS32", 0};
  }
  return {L"?", 0};
}

class ResourceAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = std::string("Z:") + QX_SFX_PATH;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    stub_ = LoadLibraryExW(wide(path.c_str()).c_str(), nullptr,
                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(stub_) << path;
  }
  void TearDown() override {
    if (stub_) FreeLibrary(stub_);
  }

  const uint8_t* resource(const wchar_t* type, WORD id, DWORD* size = nullptr) {
    HRSRC found = FindResourceW(stub_, MAKEINTRESOURCEW(id), type);
    if (!found) return nullptr;
    if (size) *size = SizeofResource(stub_, found);
    return static_cast<const uint8_t*>(LockResource(LoadResource(stub_, found)));
  }

  HMODULE stub_ = nullptr;
};

TEST_F(ResourceAgreementTest, CompiledDialogsMatchTheTemplates) {
  for (uint32_t id : {kDialogMain, kDialogPassword, kDialogFinished}) {
    SCOPED_TRACE(id);
    const ui::DialogTemplate* tpl = findDialogTemplate(id);
    ASSERT_TRUE(tpl);
    const uint8_t* data = resource(MAKEINTRESOURCEW(5) /* RT_DIALOG */, static_cast<WORD>(id));
    ASSERT_TRUE(data);
    const CompiledDialog d = TemplateReader(data).read();
    EXPECT_EQ(d.style, tpl->style);
    EXPECT_EQ(d.caption, wide(tpl->caption));
    EXPECT_EQ(d.cx, tpl->cx);
    EXPECT_EQ(d.cy, tpl->cy);
    EXPECT_EQ(d.fontName, wide(tpl->fontName));
    EXPECT_EQ(d.fontPoints, tpl->fontPoints);
    ASSERT_EQ(d.controls.size(), tpl->numControls);
    for (size_t i = 0; i < tpl->numControls; ++i) {
      const ui::ControlTemplate& t = tpl->controls[i];
      const CompiledControl& c = d.controls[i];
      SCOPED_TRACE(t.text);
      const KindForm form = formOf(t.kind);
      EXPECT_EQ(c.windowClass, form.windowClass);
      EXPECT_EQ(c.id, static_cast<uint16_t>(t.id));
      EXPECT_EQ(c.text, wide(t.text));
      EXPECT_EQ(c.x, t.x);
      EXPECT_EQ(c.y, t.y);
      EXPECT_EQ(c.cx, t.cx);
      EXPECT_EQ(c.cy, t.cy);
      EXPECT_EQ(c.style, t.style | kChildBits);
      EXPECT_EQ(c.style & 0xF, form.kindStyle | (t.style & 0xF));
    }
  }
}

TEST_F(ResourceAgreementTest, CompiledStringsMatchTheTable) {
  for (uint32_t id : {kStringProductName, kStringClassName}) {
    SCOPED_TRACE(id);
    wchar_t text[100] = {};
    ASSERT_GT(LoadStringW(stub_, id, text, 100), 0);
    EXPECT_EQ(std::wstring(text), wide(findStringResource(id)));
  }
}

TEST_F(ResourceAgreementTest, ManifestRunsAsInvokerWithCommonControls6) {
  DWORD size = 0;
  const uint8_t* data = resource(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, 1, &size);
  ASSERT_TRUE(data);
  const std::string manifest(reinterpret_cast<const char*>(data), size);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
}

}  // namespace
}  // namespace qx
