#pragma once
// What the page suites share: a main window stand-in that records the
// commands and answers the questions, a private HOME with the real settings
// store, and the page built as the main window builds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "deskhost/ui/page_host.h"
#include "deskhost/ui/tests/test_pictures.h"
#include "tests/support/test_env.h"

namespace cv::ui::test {

class FakeHost : public PageHost {
 public:
  void OnPageCommand(int command) override { commands.push_back(command); }
  bool AskYesNo(QWidget*, const QString& text, const QString& caption) override {
    questions.append(caption + ": " + text);
    return answer_yes;
  }
  void ShowMessage(QWidget*, const QString& text) override { messages.append(text); }

  std::vector<int> commands;
  QStringList questions;
  QStringList messages;
  bool answer_yes = true;
};

// A fresh HOME (and config, state, runtime, system hive) per test, English
// texts unless a test sets another LANGUAGE.
class PageEnv {
 public:
  PageEnv() { env.Set("LANGUAGE", std::string("en")); }
  // The user hive as text ("" when nothing was stored yet).
  std::string HiveText() const { return cv::test::ReadFileText(env.config_home() + "/corvantel-vuruze/user.hive"); }
  cv::test::TempEnv env;
};

// Builds the page from its template as the main window does, shown as a
// window of its own so that it counts as visible.
template <typename Page, typename... Args>
std::unique_ptr<Page> MakePage(Args&&... args) {
  auto page = std::make_unique<Page>(std::forward<Args>(args)...);
  if (!page->Create()) return nullptr;
  page->PrepareBackground();
  return page;
}

// The LANGUAGE values of the nine string tables.
inline constexpr const char* kLanguages[] = {"en", "de", "fr", "it", "es", "ja", "ko", "zh_CN", "zh_TW"};

// Calls `check(language, page)` with the page built and shown in each
// language of the string tables.
template <typename Page, typename Check>
void ForEachLanguage(Check check) {
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    PageEnv env;
    env.env.Set("LANGUAGE", std::string(language));
    FakeHost host;
    auto page = MakePage<Page>(nullptr, &host);
    ASSERT_TRUE(page);
    ASSERT_TRUE(ShowAndWait(*page));
    check(std::string(language), *page);
  }
}

}  // namespace cv::ui::test
