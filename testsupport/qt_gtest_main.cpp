// GoogleTest entry for tests that need a Qt application object (widgets,
// timers, serial ports). Runs on the offscreen platform unless told otherwise.
// Each test process remembers its settings in a folder of its own (and the
// programs it starts inherit it), so that tests running side by side never
// see each other's settings.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char folder[] = "/tmp/brenvik-test-settings-XXXXXX";
  const bool own = ::mkdtemp(folder) != nullptr;
  if (own) qputenv("XDG_CONFIG_HOME", folder);
  int rc = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  if (own) std::system((std::string("rm -rf '") + folder + "'").c_str());
  return rc;
}
