// The tray's display rules, its images and its handlers.

#include <gtest/gtest.h>

#include "recording_tray.hpp"
#include "zolve/tray/tray_handlers.hpp"
#include "zolve/tray/tray_view.hpp"

namespace zolve::tray {
namespace {

using protocol::VpnStatus;

TEST(TrayView, FollowsTheDisplayRules) {
    struct Row {
        VpnStatus status;
        bool reconnecting;
        TrayView view;
    };
    const std::vector<Row> rows{
        {VpnStatus::Connecting,
         false,
         {TrayImage::connecting, "Zolve — Connecting", "Disconnect", false}},
        {VpnStatus::Connecting,
         true,
         {TrayImage::connecting, "Zolve — Reconnecting…", "Disconnect", true}},
        {VpnStatus::Connected,
         false,
         {TrayImage::connected, "Zolve — Connected", "Disconnect", true}},
        {VpnStatus::Connected,
         true,
         {TrayImage::connected, "Zolve — Connected", "Disconnect", true}},
        {VpnStatus::Disconnecting,
         false,
         {TrayImage::connecting, "Zolve — Connecting", "Disconnect", false}},
        {VpnStatus::Disconnecting,
         true,
         {TrayImage::connecting, "Zolve — Connecting", "Disconnect", false}},
        {VpnStatus::Disconnected,
         false,
         {TrayImage::disconnected, "Zolve — Disconnected", "Connect", true}},
        {VpnStatus::Disconnected,
         true,
         {TrayImage::disconnected, "Zolve — Disconnected", "Connect", true}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tray_view(row.status, row.reconnecting), row.view)
            << protocol::name_of(row.status) << " " << row.reconnecting;
    }
}

TEST(TrayView, ImagesAre64By64RgbaPngs) {
    const auto read_u32 = [](std::span<const std::uint8_t> bytes, std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
    };
    std::vector<std::span<const std::uint8_t>> seen;
    for (const TrayImage image :
         {TrayImage::connected, TrayImage::connecting, TrayImage::disconnected}) {
        SCOPED_TRACE(tray_image_name(image));
        const auto png = tray_image_png(image);
        ASSERT_GT(png.size(), 33u);
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        EXPECT_EQ(read_u32(png, 16), 64u);  // width
        EXPECT_EQ(read_u32(png, 20), 64u);  // height
        EXPECT_EQ(png[24], 8);              // bits per channel
        EXPECT_EQ(png[25], 6);              // RGBA
        for (const auto& other : seen) {
            EXPECT_FALSE(std::ranges::equal(png, other));
        }
        seen.push_back(png);
    }
}

struct Reached {
    int shown = 0;
    int quits = 0;
    std::shared_ptr<testing::RecordingEmitter> emitter =
        std::make_shared<testing::RecordingEmitter>();
    TrayActions actions() {
        return {[this] { ++shown; }, [this] { ++quits; }, emitter};
    }
};

TEST(TrayHandlers, MenuItemsReachTheirActions) {
    struct Case {
        std::string_view id;
        int shown;
        int quits;
        std::size_t events;
    };
    for (const Case c : {Case{"open", 1, 0, 0}, Case{"toggle", 0, 0, 1}, Case{"quit", 0, 1, 0},
                         Case{"other", 0, 0, 0}, Case{"", 0, 0, 0}}) {
        SCOPED_TRACE(c.id);
        Reached reached;
        on_tray_menu(reached.actions(), c.id);
        EXPECT_EQ(reached.shown, c.shown);
        EXPECT_EQ(reached.quits, c.quits);
        ASSERT_EQ(reached.emitter->events().size(), c.events);
        if (c.events == 1) {
            EXPECT_EQ(reached.emitter->events()[0],
                      std::make_pair(std::string("tray://toggle-vpn"), std::string("null")));
        }
    }
}

TEST(TrayHandlers, AFailedToggleSendIsIgnored) {
    Reached reached;
    reached.emitter->failing = true;
    on_tray_menu(reached.actions(), "toggle");
    EXPECT_EQ(reached.emitter->events().size(), 1u);
    EXPECT_EQ(reached.shown + reached.quits, 0);
}

TEST(TrayHandlers, OnlyALeftClickReleaseShowsTheWindow) {
    using E = TrayIconEvent;
    const std::vector<std::pair<E, int>> cases{
        {{E::Kind::click, E::Button::left, E::ButtonState::released}, 1},
        {{E::Kind::click, E::Button::left, E::ButtonState::pressed}, 0},
        {{E::Kind::click, E::Button::right, E::ButtonState::released}, 0},
        {{E::Kind::click, E::Button::middle, E::ButtonState::released}, 0},
        {{E::Kind::double_click, E::Button::left, E::ButtonState::released}, 0},
        {{E::Kind::move, E::Button::left, E::ButtonState::released}, 0},
        {{E::Kind::enter, E::Button::left, E::ButtonState::released}, 0},
        {{E::Kind::leave, E::Button::left, E::ButtonState::released}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Reached reached;
        on_tray_icon(reached.actions(), cases[i].first);
        EXPECT_EQ(reached.shown, cases[i].second) << "case " << i;
        EXPECT_EQ(reached.emitter->events().size(), 0u);
    }
}

}  // namespace
}  // namespace zolve::tray
