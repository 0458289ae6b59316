pragma Singleton
import QtQuick
import Vellicor

// The window's one set of text styles, foreground levels, colours and spacings.
QtObject {
    // Light or dark, as the desktop's colour scheme is: a dark scheme gives the application a
    // dark palette, which the controls follow too.
    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property SystemPalette disabledSystemPalette: SystemPalette {
        colorGroup: SystemPalette.Disabled
    }
    readonly property bool dark: systemPalette.window.hslLightness < 0.5

    // Colours
    readonly property color foreground: dark ? "#e6e6e9" : "#1f2024"
    readonly property color background: dark ? "#1c1d20" : "#ffffff"
    readonly property color sidebarBackground: dark ? "#25262a" : "#f4f4f6"
    readonly property color accent: dark ? "#5b95f0" : "#2a6fdb"
    readonly property color green: dark ? "#3fb950" : "#2ea043"
    readonly property color orange: dark ? "#f0a030" : "#f08a00"
    readonly property color red: dark ? "#f05a5a" : "#d93636"
    // The fill of accent-coloured controls (Send, the chosen reply style) and the text on it:
    // under a dark scheme a light fill with dark text, which stands out from the dark page.
    readonly property color accentFill: dark ? "#8ab4f8" : accent
    readonly property color textOnAccent: dark ? "#0d1b33" : "#ffffff"
    readonly property color focusRing: dark ? "#a9c8ff" : "#0d3f8f"
    // The editor's own field inside the composer, and the line around it.
    readonly property color editorBackground: dark ? "#26272b" : "#ffffff"
    readonly property real frameOpacity: 0.30
    // The user's messages sit on a tinted bubble; the model's on the page itself.
    readonly property color userBubble: dark ? "#2b3a55" : "#e8f0fd"

    // Foreground levels, as opacities of the foreground colour
    readonly property real secondaryOpacity: 0.62
    readonly property real tertiaryOpacity: 0.42
    readonly property real quaternaryOpacity: 0.16
    readonly property color secondary: level(secondaryOpacity)
    readonly property color tertiary: level(tertiaryOpacity)
    readonly property color quaternary: level(quaternaryOpacity)

    function level(opacity: real): color {
        return Qt.rgba(foreground.r, foreground.g, foreground.b, opacity)
    }
    // A colour at a share of its own opacity ("accent at 16%", "quaternary at 45%").
    function faded(base: color, opacity: real): color {
        return Qt.rgba(base.r, base.g, base.b, base.a * opacity)
    }

    // Text styles
    readonly property font title2: TextStyles.title2
    readonly property font title3: TextStyles.title3
    readonly property font headline: TextStyles.headline
    readonly property font body: TextStyles.body
    readonly property font subheadline: TextStyles.subheadline
    readonly property font caption: TextStyles.caption
    readonly property font captionSemibold: TextStyles.captionSemibold
    readonly property font captionBold: TextStyles.captionBold
    readonly property font caption2: TextStyles.caption2

    // Window and sidebar
    readonly property int sidebarMinimumWidth: 220
    readonly property int sidebarIdealWidth: 250
    readonly property int titleRowPaddingH: 16
    readonly property int titleRowPaddingV: 18
    readonly property int newChatPaddingH: 12
    readonly property int newChatPaddingV: 10
    readonly property int newChatRadius: 10
    readonly property int newChatInset: 10
    readonly property real newChatOpacity: 0.45
    readonly property int chatsHeaderPaddingH: 16
    readonly property int chatsHeaderPaddingTop: 20
    readonly property int chatsHeaderPaddingBottom: 6
    readonly property int conversationRowSpacing: 10
    readonly property real selectedRowOpacity: 0.16
    readonly property int statusDot: 7
    readonly property int statusSpacing: 7
    readonly property int statusPadding: 14
    readonly property int bannerSpacing: 8
    readonly property int bannerFirstLineSpacing: 9
    readonly property int bannerPadding: 12
    readonly property real availabilityBannerOpacity: 0.12
    readonly property real errorBannerOpacity: 0.10

    // Message list
    readonly property int messageSpacing: 20
    readonly property int columnMaximumWidth: 740
    readonly property int columnPadding: 24
    readonly property int jumpStripPadding: 8
    readonly property int rowSpacing: 12
    readonly property int avatarWidth: 24
    readonly property int contentSpacing: 6
    readonly property int cardSpacing: 10
    readonly property int cardPadding: 14
    readonly property int cardRadius: 12
    readonly property real cardOpacity: 0.45
    readonly property int toolBoxSpacing: 4
    readonly property int toolBoxPadding: 8
    readonly property int toolBoxRadius: 7
    readonly property real toolBoxOpacity: 0.40
    readonly property int imageMaximumWidth: 260
    readonly property int imageMaximumHeight: 170
    readonly property int imageRadius: 9
    readonly property int placeholderSpacing: 14
    readonly property int placeholderIconSize: 44
    readonly property int placeholderTextWidth: 430
    readonly property int placeholderPadding: 30

    // Composer
    readonly property int composerSpacing: 8
    readonly property int composerPadding: 14
    readonly property real composerOpacity: 0.35
    readonly property int optionsWideSpacing: 12
    readonly property int optionsMinimumGap: 8
    readonly property int optionsNarrowSpacing: 6
    readonly property int replyStyleWidth: 240
    readonly property int pendingImageSpacing: 8
    readonly property int editorMinimumHeight: 65
    readonly property int editorMaximumHeight: 120
    readonly property int editorRadius: 8
    readonly property int actionRowSpacing: 8
    readonly property int privacySpacing: 8

    // Document panel
    readonly property int documentSpacing: 7
    readonly property int documentPaddingH: 14
    readonly property int documentPaddingV: 10
}
