#include <gtest/gtest.h>

#include <gio/gio.h>

#include <QObject>

#include "Platform/Linux/GnomeMotionPreference.h"
#include "Support/TestSupport.h"

namespace qm {
namespace {

TEST(GnomeMotionPreferenceTest, FollowsTheDesktopsAnimationSwitch) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema) GTEST_FAIL() << "GNOME's desktop schemas are not installed (scripts/bootstrap installs them)";
    g_settings_schema_unref(schema);
    // The real GSettings over its memory backend: the user's own desktop is neither read nor turned.
    qputenv("GSETTINGS_BACKEND", "memory");
    GSettings* desktop = g_settings_new("org.gnome.desktop.interface");

    GnomeMotionPreference preference;
    EXPECT_FALSE(preference.reduced()) << "animations are on by default";
    int changes = 0;
    QObject::connect(&preference, &GnomeMotionPreference::reducedChanged, &preference, [&] { ++changes; });
    // GSettings may tell at once or through the main loop.
    ASSERT_TRUE(g_settings_set_boolean(desktop, "enable-animations", FALSE));
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_TRUE(preference.reduced());
    ASSERT_TRUE(g_settings_set_boolean(desktop, "enable-animations", TRUE));
    ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));
    EXPECT_FALSE(preference.reduced());
    g_object_unref(desktop);
}

}  // namespace
}  // namespace qm
