#include "Nadrel/Views/Bridge/ConnectionFormBridge.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QTest>

namespace nadrel {
namespace {

using namespace std::chrono_literals;
using testing::pixelAt;
using testing::waitUntil;

/// Actions that record what the form asks and answer when the test says.
struct ConnectFormRecorder {
    std::vector<ConnectionFormBridge::Request> requests;
    ConnectionFormBridge::Finished pendingConnect;
    ConnectionFormBridge::HeadersLoaded pendingHeaders;
    int headerLoads = 0;

    ConnectionFormBridge::Actions actions() {
        return {[this](ConnectionFormBridge::Request request, ConnectionFormBridge::Finished finished) {
                    requests.push_back(std::move(request));
                    pendingConnect = std::move(finished);
                },
                [this](ConnectionFormBridge::HeadersLoaded loaded) {
                    ++headerLoads;
                    pendingHeaders = std::move(loaded);
                }};
    }
};

class ConnectFormWindowTest : public testing::WindowTest {
protected:
    void TearDown() override {
        window_ = nullptr;
        WindowTest::TearDown();
        form_.reset();
    }

    QQuickWindow* open(const std::optional<NadrelServer>& server, bool inSheet) {
        form_ = std::make_unique<ConnectionFormBridge>(recorder_.actions(), server, inSheet);
        QObject::connect(form_.get(), &ConnectionFormBridge::closeRequested, [this] { ++closeRequests_; });
        const QByteArray view = inSheet ? "ConnectionSheet { x: 20; y: 20; form: root.form }"
                                        : "ConnectionForm { x: 20; y: 20; width: 620; form: root.form; focus: true }";
        window_ = loadWindowFromText("import QtQuick\nimport Nadrel.Views\n"
                                     "Window {\n id: root\n required property ConnectionFormBridge form\n"
                                     " width: 700; height: 760; color: Theme.backdrop\n " +
                                         view + "\n}\n",
                                     {{QStringLiteral("form"), QVariant::fromValue(form_.get())}});
        return window_;
    }

    QQuickItem* item(const char* name) { return find<QQuickItem>(window_, name); }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    bool submitEnabled() { return item("connectionSubmit")->isEnabled(); }
    QString submitTitle() { return item("connectionSubmit")->property("title").toString(); }

    void type(const char* name, const QString& text) {
        auto* input = item(name);
        ASSERT_NE(input, nullptr) << name;
        input->forceActiveFocus();
        for (const QChar character : text) QTest::keyClick(window_, character.toLatin1());
    }

    ConnectFormRecorder recorder_;
    std::unique_ptr<ConnectionFormBridge> form_;
    QQuickWindow* window_ = nullptr;
    int closeRequests_ = 0;
};

TEST_F(ConnectFormWindowTest, InlineFormConnectsWithTheValuesAsTypedAndKeepsThem) {
    ASSERT_NE(open(std::nullopt, false), nullptr);
    // The inline form starts empty and cannot be left.
    EXPECT_EQ(recorder_.headerLoads, 1);
    recorder_.pendingHeaders(ConnectionFormPresenter::HeaderValues{}, std::nullopt);
    EXPECT_FALSE(item("connectionCancel")->isVisible());
    EXPECT_TRUE(text("connectionServerURLInput").isEmpty());
    EXPECT_TRUE(text("connectionHeaders").isEmpty());
    EXPECT_FALSE(submitEnabled());
    EXPECT_EQ(submitTitle(), QStringLiteral("Connect and Sync"));

    type("connectionServerURLInput", QStringLiteral(" http://music.local:4533 "));
    type("connectionUsernameInput", QStringLiteral("ann"));
    EXPECT_FALSE(submitEnabled());
    type("connectionPasswordInput", QStringLiteral("p w"));
    EXPECT_TRUE(submitEnabled());
    type("connectionHeaders", QStringLiteral("X-Api-Key: dummy"));
    screenshot(window_, "typed");

    // Return outside the header editor presses Connect.
    item("connectionUsernameInput")->forceActiveFocus();
    QTest::keyClick(window_, Qt::Key_Return);
    ASSERT_EQ(recorder_.requests.size(), 1U);
    const auto& request = recorder_.requests.front();
    EXPECT_EQ(request.baseURL, " http://music.local:4533 ");
    EXPECT_EQ(request.publicBaseURL, "");
    EXPECT_EQ(request.username, "ann");
    EXPECT_EQ(request.password, "p w");
    EXPECT_EQ(request.headers, (ConnectionFormPresenter::HeaderValues{{"X-Api-Key", "dummy"}}));

    // While the attempt runs the button reads "Connecting…" and a second
    // press connects nothing more.
    EXPECT_EQ(submitTitle(), QStringLiteral("Connecting…"));
    EXPECT_FALSE(submitEnabled());
    QTest::keyClick(window_, Qt::Key_Return);
    EXPECT_EQ(recorder_.requests.size(), 1U);
    screenshot(window_, "connecting");

    recorder_.pendingConnect(std::nullopt);
    EXPECT_EQ(submitTitle(), QStringLiteral("Connect and Sync"));
    EXPECT_TRUE(submitEnabled());
    EXPECT_EQ(text("connectionServerURLInput"), QStringLiteral(" http://music.local:4533 "));
    EXPECT_EQ(closeRequests_, 0);
}

TEST_F(ConnectFormWindowTest, RefusedHeaderAndFailedConnectShowTheirTextInRed) {
    ASSERT_NE(open(std::nullopt, false), nullptr);
    recorder_.pendingHeaders(ConnectionFormPresenter::HeaderValues{}, std::nullopt);
    type("connectionPublicURLInput", QStringLiteral("https://music.example.com"));
    type("connectionUsernameInput", QStringLiteral(" "));
    type("connectionPasswordInput", QStringLiteral("secret"));
    ASSERT_TRUE(submitEnabled());
    type("connectionHeaders", QStringLiteral("Host: x"));

    QTest::mouseClick(window_, Qt::LeftButton, {}, item("connectionSubmit")->mapToScene({10, 10}).toPoint());
    EXPECT_TRUE(recorder_.requests.empty());
    EXPECT_TRUE(item("connectionError")->isVisible());
    EXPECT_EQ(text("connectionError"), QStringLiteral("The custom HTTP header Host is not allowed."));
    const auto image = screenshot(window_, "refused-header");
    // The error line is drawn in red.
    const auto* error = item("connectionError");
    const auto origin = error->mapToScene({0, 0});
    const auto ratio = window_->devicePixelRatio();
    bool sawRed = false;
    for (int x = 0; x < static_cast<int>(error->width()) && !sawRed; ++x) {
        for (int y = 0; y < static_cast<int>(error->height()) && !sawRed; ++y) {
            const auto colour = pixelAt(image, static_cast<int>((origin.x() + x) * ratio),
                                        static_cast<int>((origin.y() + y) * ratio));
            sawRed = colour.red() > 180 && colour.green() < 120 && colour.blue() < 120;
        }
    }
    EXPECT_TRUE(sawRed);

    // A failed connect shows its text, keeps the fields and hides the
    // credentials of a request address in it.
    form_->setHeaderText(QStringLiteral("X-Api-Key: dummy"));
    QTest::mouseClick(window_, Qt::LeftButton, {}, item("connectionSubmit")->mapToScene({10, 10}).toPoint());
    ASSERT_EQ(recorder_.requests.size(), 1U);
    EXPECT_FALSE(item("connectionError")->isVisible());
    recorder_.pendingConnect(std::string("Server unreachable: https://music.example.com/rest/ping?u=ann&t=abc&s=def"));
    EXPECT_TRUE(item("connectionError")->isVisible());
    EXPECT_TRUE(text("connectionError").startsWith(QStringLiteral("Server unreachable")));
    EXPECT_FALSE(text("connectionError").contains(QStringLiteral("t=abc")));
    EXPECT_EQ(text("connectionPublicURLInput"), QStringLiteral("https://music.example.com"));
    EXPECT_EQ(text("connectionPasswordInput"), QStringLiteral("secret"));
    EXPECT_EQ(closeRequests_, 0);
    screenshot(window_, "failed-connect");
}

TEST_F(ConnectFormWindowTest, EditSheetStartsFromTheServerAndClosesOnSuccess) {
    NadrelServer server;
    server.id = "server-1";
    server.baseURL = "http://music.local:4533";
    server.publicBaseURL = "https://music.example.com";
    server.username = "ann";
    ASSERT_NE(open(server, true), nullptr);

    EXPECT_EQ(text("connectionSheetTitle"), QStringLiteral("Edit Connection"));
    EXPECT_EQ(item("connectionSheet")->width(), 460);
    EXPECT_EQ(text("connectionServerURLInput"), QStringLiteral("http://music.local:4533"));
    EXPECT_EQ(text("connectionPublicURLInput"), QStringLiteral("https://music.example.com"));
    EXPECT_EQ(text("connectionUsernameInput"), QStringLiteral("ann"));
    EXPECT_TRUE(text("connectionPasswordInput").isEmpty());
    EXPECT_TRUE(item("connectionCancel")->isVisible());
    EXPECT_FALSE(submitEnabled());

    // The saved headers fill the editor once read, names in code-point order.
    ASSERT_EQ(recorder_.headerLoads, 1);
    EXPECT_TRUE(text("connectionHeaders").isEmpty());
    recorder_.pendingHeaders(ConnectionFormPresenter::HeaderValues{{"b", "2"}, {"A", "1"}}, std::nullopt);
    EXPECT_EQ(text("connectionHeaders"), QStringLiteral("A: 1\nb: 2"));

    type("connectionPasswordInput", QStringLiteral("new"));
    EXPECT_TRUE(submitEnabled());
    screenshot(window_, "edit-sheet");
    QTest::keyClick(window_, Qt::Key_Return);
    ASSERT_EQ(recorder_.requests.size(), 1U);
    EXPECT_EQ(recorder_.requests.front().headers, (ConnectionFormPresenter::HeaderValues{{"A", "1"}, {"b", "2"}}));
    recorder_.pendingConnect(std::nullopt);
    EXPECT_EQ(closeRequests_, 1);

    QTest::mouseClick(window_, Qt::LeftButton, {}, item("connectionCancel")->mapToScene({10, 10}).toPoint());
    EXPECT_EQ(closeRequests_, 2);
}

TEST_F(ConnectFormWindowTest, FailedHeaderReadIsShownInsteadOfAnEmptyEditor) {
    NadrelServer server;
    server.id = "server-1";
    server.baseURL = "http://music.local:4533";
    server.username = "ann";
    ASSERT_NE(open(server, true), nullptr);
    EXPECT_EQ(text("connectionSheetTitle"), QStringLiteral("Edit Connection"));
    recorder_.pendingHeaders(std::nullopt, std::string("The keychain item could not be read."));
    EXPECT_TRUE(item("connectionError")->isVisible());
    EXPECT_EQ(text("connectionError"), QStringLiteral("The keychain item could not be read."));
}

TEST_F(ConnectFormWindowTest, NewConnectionSheetTitle) {
    ASSERT_NE(open(std::nullopt, true), nullptr);
    EXPECT_EQ(text("connectionSheetTitle"), QStringLiteral("Connect Navidrome"));
    EXPECT_TRUE(text("connectionUsernameInput").isEmpty());
}

}  // namespace
}  // namespace nadrel
