// Shared pieces of the window tests: a small registry with hits under several
// roots, message-box and beep recorders, and helpers that read a finished scan.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Scan.h"
#include "registry/MemoryRegistry.h"
#include "registry/Sources.h"
#include "ui/Program.h"

namespace tolmark::ui {
class frmTrawl;
}

namespace tolmark::test {

// HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER with keys and
// values that match "acme" (case-insensitively) by key name, value name and value data,
// plus a "tolmark" key whose matches never count. No HKEY_DYN_DATA.
std::unique_ptr<registry::MemoryRegistry> acmeRegistry();
// A registry with `count` keys under HKEY_CURRENT_USER\Bulk, every tenth named "acme<N>".
std::unique_ptr<registry::MemoryRegistry> bulkRegistry(int count);

// The four roots acmeRegistry() has.
engine::SearchOptions acmeOptions();

void setString(registry::MemoryRegistry::Key& key, const char* name, const char* text,
               std::uint32_t type = registry::REG_SZ);
void setDword(registry::MemoryRegistry::Key& key, const char* name, std::uint32_t value);

// Writes `bytes` as the file at `path` (a test's source); false when it cannot.
bool writeFile(const QString& path, const QByteArray& bytes);
// Opens the one file or folder at `path` as a source, as the programs do.
bool openFileSource(const QString& path, registry::OpenedRegistry& opened, std::string* err);

// Records what the windows would have told the user.
struct UserFeedback {
    QList<ui::MessageRequest> messages;
    int beeps = 0;
    void install();
    void clear();
};

// How a test wants its scan window; the defaults are what most want: the acme registry
// searched for "acme" in acmeOptions(), neither Auto-Stop nor Minimize, the steady clock.
struct TrawlSpec {
    registry::Registry* registry = nullptr; // null: an acmeRegistry() of the window's own
    QString searchText = QStringLiteral("acme");
    engine::SearchOptions options = acmeOptions();
    bool autoStop = false;
    bool minimize = false;
    engine::Clock* clock = nullptr;
};

// A scan window with the session it numbers its nodes in (and its registry, unless the
// test gives one, which must outlive it).
class TrawlWindow {
public:
    explicit TrawlWindow(const TrawlSpec& spec = {});
    ~TrawlWindow();
    TrawlWindow(const TrawlWindow&) = delete;
    TrawlWindow& operator=(const TrawlWindow&) = delete;
    ui::frmTrawl& window() { return *m_window; }

private:
    std::unique_ptr<registry::MemoryRegistry> m_acme;
    engine::Session m_session;
    std::unique_ptr<ui::frmTrawl> m_window;
};

// One hit-tree node as the window's model shows it.
struct ShownNode {
    QString path;
    int image;
    bool operator==(const ShownNode&) const = default;
};
std::vector<ShownNode> shownNodes(const ui::frmTrawl& window);

// Runs `action` once, in the first event pass of the window's walk.
void duringTheWalk(ui::frmTrawl& window, std::function<void()> action);

// Runs pdftotext on a file; the lines of its text, blank ones dropped. Empty when
// pdftotext is not installed.
QStringList pdfLines(const QString& file);
bool havePdfToText();

// A clock that moves only when told to.
class ManualClock final : public engine::Clock {
public:
    std::uint32_t nowMs() override { return m_now; }
    void advance(std::uint32_t ms) { m_now += ms; }

private:
    std::uint32_t m_now = 1000;
};

} // namespace tolmark::test

char* toString(const tolmark::test::ShownNode& node);
