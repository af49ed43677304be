pragma Singleton
import QtQuick

// The look of every view, named once: colours by the role they play, the type
// scale, spacing steps, corner radii and animation timings. Two roles that share a
// value today keep two names, so one can change without the other. Colours are
// written as fractions where the views wrote them so, to keep every shade exact.
QtObject {
    // The window and the stock controls.
    readonly property color windowBackground: "#08121a"
    readonly property color controlText: "#e6edf3"
    readonly property color controlBackground: "#1f2d3a"
    readonly property color fieldBackground: "#121d27"
    readonly property color selectionBackground: "#2f81f7"
    readonly property color selectionText: "#ffffff"
    readonly property color destructiveText: "#ff6b61"
    readonly property color tooltipBackground: "#1b252f"
    readonly property color tooltipBorder: Qt.rgba(1, 1, 1, 0.14)

    // Text and symbols on glass, strongest first.
    readonly property color textPrimary: "white"
    readonly property color textTitle: Qt.rgba(1, 1, 1, 0.92)
    readonly property color textStrong: Qt.rgba(1, 1, 1, 0.9)
    readonly property color textListItem: Qt.rgba(1, 1, 1, 0.88)
    readonly property color textFeature: Qt.rgba(1, 1, 1, 0.85)
    readonly property color textBodyStrong: Qt.rgba(1, 1, 1, 0.8)
    readonly property color textBody: Qt.rgba(1, 1, 1, 0.75)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color textDetail: Qt.rgba(1, 1, 1, 0.65)
    readonly property color textLabel: Qt.rgba(1, 1, 1, 0.62)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.6)
    readonly property color textCaption: Qt.rgba(1, 1, 1, 0.55)
    readonly property color textFaint: Qt.rgba(1, 1, 1, 0.5)
    readonly property color textPlaceholder: Qt.rgba(1, 1, 1, 0.4)
    readonly property color textPlaceholderDim: Qt.rgba(1, 1, 1, 0.35)
    // On the bright fills: accents, the prominent button, the running microphone.
    readonly property color textOnAccent: "black"
    readonly property color textSelection: Qt.rgba(0.45, 0.68, 1.0, 0.45)
    readonly property color link: Qt.rgba(0.55, 0.75, 1.0, 1)
    readonly property color errorText: Qt.rgba(1.0, 0.55, 0.45, 1)

    // Accents and states.
    readonly property color accent: Qt.rgba(0.72, 0.62, 1.0, 1)
    readonly property color arrangeOutline: Qt.rgba(0.72, 0.62, 1.0, 0.55)
    readonly property color dropTarget: Qt.rgba(0.45, 0.90, 1.0, 1)
    readonly property color brandMark: Qt.rgba(0.65, 0.85, 1.0, 1)
    readonly property color info: Qt.rgba(0.45, 0.68, 1.0, 1)
    readonly property color success: Qt.rgba(0.38, 0.85, 0.55, 1)
    readonly property color warning: Qt.rgba(1.0, 0.78, 0.25, 1)
    readonly property color danger: Qt.rgba(1.0, 0.45, 0.38, 1)
    readonly property color focusRing: Qt.rgba(0.45, 0.68, 1.0, 0.8)

    // Glass and the panels on it.
    readonly property color glassOpaqueFill: Qt.rgba(0.07, 0.10, 0.13, 1)
    readonly property color glassBorder: Qt.rgba(1, 1, 1, 0.12)
    readonly property color glassRimBright: Qt.rgba(1, 1, 1, 0.35)
    readonly property color glassRimFaint: Qt.rgba(1, 1, 1, 0.06)
    readonly property color shadow: "black"
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.45)
    readonly property color popoverBackground: Qt.rgba(0.09, 0.12, 0.16, 0.98)
    readonly property color popoverBorder: Qt.rgba(1, 1, 1, 0.16)
    readonly property color buttonFill: "white"
    readonly property color buttonBorder: Qt.rgba(1, 1, 1, 0.22)
    readonly property color prominentButtonBorder: Qt.rgba(1, 1, 1, 0)

    // Canvas cards and the toolbar.
    readonly property color cardHeaderFill: Qt.rgba(1, 1, 1, 0.05)
    readonly property color cardOutline: Qt.rgba(1, 1, 1, 0.10)
    readonly property color cardHairline: Qt.rgba(1, 1, 1, 0.07)
    readonly property color headerButtonFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color headerButtonInk: Qt.rgba(1, 1, 1, 0.65)
    readonly property color statusChipFill: Qt.rgba(0, 0, 0, 0.35)
    // Behind a terminal's cells: the canvas shows through the screen's default background.
    readonly property color terminalGhostBackground: Qt.rgba(0, 0, 0, 0.14)
    readonly property color resizeGrip: Qt.rgba(1, 1, 1, 0.4)
    readonly property color toolbarDivider: Qt.rgba(1, 1, 1, 0.2)
    readonly property color workspaceButtonFill: Qt.rgba(1, 1, 1, 0.1)

    // The tints of cards that carry no agent, and the chip that says how a drop on a
    // card went.
    readonly property color imageCardTint: Qt.rgba(0.55, 0.75, 0.95, 1)
    readonly property color browserCardTint: Qt.rgba(0.45, 0.82, 0.88, 1)
    // The browser card's toolbar over its page.
    readonly property color browserToolbarFill: Qt.rgba(0, 0, 0, 0.25)
    readonly property color browserControlInk: Qt.rgba(1, 1, 1, 0.8)
    readonly property color browserControlInkDisabled: Qt.rgba(1, 1, 1, 0.3)
    readonly property color browserAddressFill: Qt.rgba(0, 0, 0, 0.3)
    readonly property color browserAddressText: Qt.rgba(1, 1, 1, 0.9)
    readonly property color browserPageFill: Qt.rgba(1, 1, 1, 0.04)
    readonly property color attachmentAttached: Qt.rgba(0.55, 0.95, 0.75, 1)
    readonly property color attachmentQueued: Qt.rgba(1.0, 0.80, 0.35, 1)
    readonly property color attachmentFailed: Qt.rgba(1.0, 0.55, 0.46, 1)

    // The overlays that show a card's swaps and the text injected into it.
    readonly property color lightningBlue: Qt.rgba(0.55, 0.90, 1.0, 1)
    readonly property color lightningViolet: Qt.rgba(0.85, 0.70, 1.0, 1)
    readonly property color lightningGold: Qt.rgba(1.0, 0.90, 0.50, 1)
    readonly property color starburstLarge: Qt.rgba(0.75, 0.90, 1.0, 1)
    readonly property color starburstSmall: Qt.rgba(1.0, 0.92, 0.60, 1)

    // The layout picker and its preset thumbnails.
    readonly property color pickerBackground: Qt.rgba(0, 0, 0, 0.82)
    readonly property color pickerDivider: Qt.rgba(1, 1, 1, 0.15)
    readonly property color pickerTipText: Qt.rgba(1, 1, 1, 0.66)
    readonly property color presetCellText: Qt.rgba(1, 1, 1, 0.72)
    readonly property color orderRowFill: Qt.rgba(1, 1, 1, 0.07)
    readonly property color orderRowDropFill: Qt.rgba(1, 1, 1, 0.2)
    readonly property color dragGrip: Qt.rgba(1, 1, 1, 0.35)
    readonly property color densityChipFill: Qt.rgba(1, 1, 1, 0.06)
    readonly property color densityChipSelectedFill: Qt.rgba(1, 1, 1, 0.22)
    readonly property color gapChipFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color gapChipSelectedFill: Qt.rgba(0.04, 0.52, 1.0, 0.7)
    readonly property color thumbnailBackground: Qt.rgba(0, 0, 0, 0.36)
    readonly property color thumbnailCardFill: Qt.rgba(1, 1, 1, 0.14)
    readonly property color thumbnailCardSelectedFill: Qt.rgba(1, 1, 1, 0.26)
    readonly property color thumbnailCardBorder: Qt.rgba(1, 1, 1, 0.14)
    readonly property color thumbnailOutline: Qt.rgba(1, 1, 1, 0.12)
    readonly property color thumbnailSelectedOutline: Qt.rgba(0.45, 0.72, 1.0, 1)

    // The voice pill, its panels and the command composer.
    readonly property color hudIcon: Qt.rgba(1, 1, 1, 0.8)
    readonly property color hudIconIdle: Qt.rgba(1, 1, 1, 0.65)
    readonly property color micFill: Qt.rgba(1, 1, 1, 0.14)
    readonly property color micRunningFill: Qt.rgba(0.38, 0.85, 0.55, 0.9)
    readonly property color transcriptAssistant: Qt.rgba(0.38, 0.85, 0.55, 1)
    readonly property color transcriptUser: Qt.rgba(0.45, 0.68, 1.0, 1)
    readonly property color equalizerActive: Qt.rgba(1, 1, 1, 0.9)
    readonly property color equalizerIdle: Qt.rgba(1, 1, 1, 0.5)
    readonly property color bannerButtonFill: Qt.rgba(1, 1, 1, 0.14)
    readonly property color composerFieldFill: Qt.rgba(1, 1, 1, 0.06)
    readonly property color composerFieldBorder: Qt.rgba(1, 1, 1, 0.2)
    readonly property color composerAction: Qt.rgba(0.45, 0.68, 1.0, 1)

    // The voice pill's status dot, by phase.
    readonly property color voiceStatusOff: Qt.rgba(1, 1, 1, 0.4)
    readonly property color voiceStatusConnecting: Qt.rgba(1.0, 0.78, 0.25, 1)
    readonly property color voiceStatusListening: Qt.rgba(0.38, 0.85, 0.55, 1)
    readonly property color voiceStatusResponding: Qt.rgba(0.45, 0.68, 1.0, 1)
    readonly property color voiceStatusError: Qt.rgba(1.0, 0.45, 0.38, 1)

    // The chat card's composer: its box, texts and small capsule buttons.
    readonly property color chatComposerFill: Qt.rgba(0, 0, 0, 0.52)
    readonly property color chatComposerOutline: Qt.rgba(1, 1, 1, 0.10)
    readonly property color chatComposerText: Qt.rgba(0.96, 0.96, 0.96, 1)
    readonly property color chatComposerPlaceholder: Qt.rgba(1, 1, 1, 0.45)
    readonly property color chatComposerWarning: Qt.rgba(1, 0.788, 0.29, 1)
    readonly property color chatChipFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color chatChipHoverFill: Qt.rgba(1, 1, 1, 0.13)
    readonly property color chatChipBorder: Qt.rgba(1, 1, 1, 0.14)
    readonly property color chatIconInk: "white"
    readonly property color chatIconInkIdle: Qt.rgba(1, 1, 1, 0.8)

    // The composer's setting chips and their pick lists: an open chip's fill, the chips'
    // icon ink, a hovered row, the search and custom fields, and the widest value a chip shows.
    readonly property color chatChipOpenFill: Qt.rgba(1, 1, 1, 0.16)
    readonly property color chatChipSymbolInk: Qt.rgba(1, 1, 1, 0.75)
    readonly property color chatChipMenuRowHover: Qt.rgba(1, 1, 1, 0.08)
    readonly property color chatChipMenuFieldFill: Qt.rgba(1, 1, 1, 0.07)
    readonly property real chatChipMenuOpacity: 0.92
    readonly property real chatChipValueMaxWidth: 150
    readonly property real chatChipHeight: 24
    // The least room a chip's pick list keeps from the window's edges.
    readonly property real chatChipMenuWindowMargin: 8

    // The chat views, light on dark: the transcript's ink and lines, the chat states,
    // and the grounds and marks under them. The strip's pills and the permission
    // buttons take the composer's chip colours above.
    readonly property color chatInk: Qt.rgba(1, 1, 1, 0.92)
    readonly property color chatInkSecondary: Qt.rgba(1, 1, 1, 0.66)
    readonly property color chatInkTertiary: Qt.rgba(1, 1, 1, 0.45)
    readonly property color chatInkFaint: Qt.rgba(1, 1, 1, 0.28)
    readonly property color chatLine: Qt.rgba(1, 1, 1, 0.10)
    readonly property color chatLineStrong: Qt.rgba(1, 1, 1, 0.16)
    readonly property color chatLineStronger: Qt.rgba(1, 1, 1, 0.26)
    readonly property color chatOk: Qt.rgba(0.38, 0.851, 0.549, 1)
    readonly property color chatBusy: Qt.rgba(1, 0.788, 0.29, 1)
    readonly property color chatInfo: Qt.rgba(0.451, 0.678, 1, 1)
    readonly property color chatBad: Qt.rgba(1, 0.451, 0.38, 1)
    readonly property color chatBadText: Qt.rgba(1, 0.69, 0.647, 1)
    readonly property color chatOff: Qt.rgba(0.541, 0.58, 0.639, 1)
    readonly property color chatBrand: Qt.rgba(0.651, 0.851, 1, 1)
    readonly property color chatPopover: "#0a121a"
    readonly property color chatTranscriptGround: Qt.rgba(0, 0, 0, 0.22)
    readonly property color chatSearchBarGround: Qt.rgba(0, 0, 0, 0.2)
    // The system orange of search selections.
    readonly property color chatSearchSelection: "#ff9500"
    readonly property color chatWhite: Qt.rgba(1, 1, 1, 1)
    // The search marks in transcript text: behind every occurrence, behind those of the
    // selected match, and the text over both.
    readonly property color chatSearchMatch: Qt.rgba(1.0, 0.839, 0.039, 0.36)
    readonly property color chatSearchSelectedMatch: Qt.rgba(1.0, 0.584, 0.0, 0.72)
    readonly property color chatSearchMatchText: "white"
    // AgentMarkdownView: the ground of a reply's code blocks.
    readonly property color chatCodeBlockGround: Qt.rgba(0, 0, 0, 0.45)
    // AgentDiffView: the ink of added and removed lines and the tint behind their rows.
    readonly property color chatDiffAddedInk: Qt.rgba(0.75, 0.95, 0.82, 1)
    readonly property color chatDiffRemovedInk: Qt.rgba(1.0, 0.77, 0.73, 1)
    readonly property color chatDiffAddedTint: Qt.rgba(0.38, 0.851, 0.549, 0.12)
    readonly property color chatDiffRemovedTint: Qt.rgba(1.0, 0.451, 0.38, 0.12)

    // The two saved-conversation pickers: the recovery sheet's rows (selected, resting)
    // and the "Chats" popover's ground, search field and rows (hovered, latest).
    readonly property color pickerSheetBackground: Qt.rgba(0.09, 0.12, 0.16, 0.98)
    readonly property color pickerRowSelectedFill: Qt.rgba(0.184, 0.506, 0.969, 0.18)
    readonly property color pickerRowFill: Qt.rgba(1, 1, 1, 0.04)
    readonly property color pickerSelectedMark: Qt.rgba(0.184, 0.506, 0.969, 1)
    readonly property color pickerPopoverGround: Qt.rgba(0.039, 0.071, 0.102, 0.9)
    readonly property color pickerSearchFill: Qt.rgba(1, 1, 1, 0.07)
    readonly property color pickerRowHoverFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property real pickerRowRadius: 9
    readonly property real pickerSheetRowRadius: 8
    readonly property real pickerSymbolSize: 9.5
    // One turn of the spinner while a listing runs, in milliseconds.
    readonly property int pickerSpinnerTurnDuration: 1000

    // AgentSessionStrip: the bar's ground and bottom hairline, the status pill's capsule,
    // the context ring's track and the rate-limit bar's track.
    readonly property color chatStripGround: Qt.rgba(0, 0, 0, 0.18)
    readonly property color chatStripHairline: Qt.rgba(1, 1, 1, 0.06)
    readonly property color chatStatusPillFill: Qt.rgba(0, 0, 0, 0.35)
    readonly property color chatUsageRingTrack: Qt.rgba(1, 1, 1, 0.14)
    readonly property color chatRateLimitTrack: Qt.rgba(1, 1, 1, 0.12)

    // Onboarding.
    readonly property color onboardingSymbol: Qt.rgba(0.65, 0.9, 1.0, 1)
    readonly property color onboardingSymbolGradientEnd: Qt.rgba(0.75, 0.65, 1.0, 1)
    readonly property color keySymbol: Qt.rgba(1.0, 0.85, 0.4, 1)
    readonly property color finishSymbol: Qt.rgba(1.0, 0.9, 0.5, 1)
    readonly property color stepMark: Qt.rgba(1, 1, 1, 0.9)
    readonly property color stepMarkAhead: Qt.rgba(1, 1, 1, 0.22)
    readonly property color keyFieldFill: Qt.rgba(0, 0, 0, 0.35)
    readonly property color keyFieldBorder: Qt.rgba(1, 1, 1, 0.15)
    readonly property color keyFieldRejectedBorder: Qt.rgba(1, 0, 0, 0.7)
    readonly property color permissionRowFill: Qt.rgba(1, 1, 1, 0.05)
    readonly property color requiredBadgeText: Qt.rgba(1.0, 0.85, 0.5, 1)
    readonly property color requiredBadgeFill: Qt.rgba(1.0, 0.78, 0.25, 0.25)
    readonly property color optionalBadgeText: Qt.rgba(1, 1, 1, 0.7)
    readonly property color optionalBadgeFill: Qt.rgba(1, 1, 1, 0.1)
    readonly property color noticeBadgeText: Qt.rgba(0.65, 0.82, 1.0, 1)
    readonly property color noticeBadgeFill: Qt.rgba(0.45, 0.68, 1.0, 0.22)

    // The settings sheet: its ground, cards and rows, the states a row can show, the
    // voice tiles, the shortcut recorder and the activity log's icons.
    readonly property color settingsBackground: Qt.rgba(0.08, 0.10, 0.13, 1)
    readonly property color settingsDivider: Qt.rgba(1, 1, 1, 0.10)
    readonly property color settingsCardFill: Qt.rgba(1, 1, 1, 0.05)
    readonly property color settingsLogFill: Qt.rgba(0, 0, 0, 0.25)
    readonly property color settingsKeyFieldFill: Qt.rgba(0, 0, 0, 0.35)
    readonly property color settingsCloseSymbol: Qt.rgba(1, 1, 1, 0.5)
    readonly property color settingsFootnote: Qt.rgba(1, 1, 1, 0.45)
    readonly property color settingsGranted: Qt.rgba(0.55, 0.95, 0.75, 1)
    readonly property color settingsNeedsAction: Qt.rgba(1.0, 0.72, 0.35, 1)
    readonly property color settingsVoiceTile: Qt.rgba(1, 1, 1, 0.07)
    readonly property color settingsVoiceTileSelected: Qt.rgba(1, 1, 1, 0.9)
    readonly property color settingsRecorderFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color settingsRecorderRecordingFill: Qt.rgba(1, 1, 1, 0.16)
    readonly property color settingsRecorderBorder: Qt.rgba(1, 1, 1, 0.15)
    readonly property color settingsRecorderRecording: Qt.rgba(1, 0.85, 0.4, 1)
    readonly property color settingsRecorderRecordingBorder: Qt.rgba(1, 0.85, 0.4, 0.7)
    readonly property color settingsKeycapFill: Qt.rgba(1, 1, 1, 0.12)
    readonly property color settingsActivityCommand: Qt.rgba(1.0, 0.85, 0.4, 1)
    readonly property color settingsActivityUser: Qt.rgba(0.45, 0.68, 1.0, 1)
    readonly property color settingsActivityAssistant: Qt.rgba(0.38, 0.85, 0.55, 1)
    // The phone section: its warning line in the system orange, the status that reads as
    // ready, the faint status and subtitles, and the light ground the pairing code sits on.
    readonly property color settingsPhoneWarning: "#ff9500"
    readonly property color settingsPhoneReady: Qt.rgba(0.38, 0.85, 0.55, 0.85)
    readonly property color settingsPhoneFaint: Qt.rgba(1, 1, 1, 0.5)
    readonly property color settingsPhoneCodeGround: "white"

    // The brand's bar mark.
    readonly property color waveGlow: Qt.rgba(0.55, 0.9, 1.0, 0.7)
    readonly property color waveTop: Qt.rgba(0.87, 0.97, 1.0, 1)
    readonly property color waveBottom: "white"

    // `color` with its alpha replaced by `alpha`, for tints that come from data.
    function withAlpha(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha)
    }

    // The one colour that `top` laid over `bottom` blend to.
    function over(top, bottom) {
        const under = bottom.a * (1 - top.a)
        const alpha = top.a + under
        if (alpha <= 0)
            return Qt.rgba(0, 0, 0, 0)
        return Qt.rgba((top.r * top.a + bottom.r * under) / alpha, (top.g * top.a + bottom.g * under) / alpha,
                       (top.b * top.a + bottom.b * under) / alpha, alpha)
    }

    // `color` at `opacity` times its own alpha.
    function faded(color, opacity) {
        return Qt.rgba(color.r, color.g, color.b, color.a * opacity)
    }

    // A card's tint: its agent's for a terminal card, else its kind's.
    function cardTint(kind, agentTint) {
        return kind === "terminal" ? agentTint : kind === "image" ? imageCardTint : browserCardTint
    }

    // The chip's fill for how a drop went: "attached", "queued" or "failed".
    function attachmentFill(state) {
        return state === "failed" ? attachmentFailed : state === "queued" ? attachmentQueued : attachmentAttached
    }

    // A chat status's colour by its key ("info", "ok", "busy", "bad", "off"); an unknown
    // key is off.
    function chatStatusColor(key) {
        switch (key) {
        case "info": return chatInfo
        case "ok": return chatOk
        case "busy": return chatBusy
        case "bad": return chatBad
        }
        return chatOff
    }

    // The status dot's colour in a voice phase, by its name; an unknown phase is off.
    function voiceStatusDot(phase) {
        switch (phase) {
        case "connecting": return voiceStatusConnecting
        case "listening": return voiceStatusListening
        case "thinking":
        case "speaking": return voiceStatusResponding
        case "error": return voiceStatusError
        }
        return voiceStatusOff
    }

    // Active glass: the black tint and the faint material over it as one layer of
    // `combinedOpacity`, the material making `materialOpacity` of it.
    function glassFill(materialOpacity, combinedOpacity) {
        return Qt.rgba(0.42 * materialOpacity / combinedOpacity, 0.48 * materialOpacity / combinedOpacity,
                       0.56 * materialOpacity / combinedOpacity, combinedOpacity)
    }

    // Type scale, in pixels.
    readonly property int fontMicro: 10
    readonly property int fontCaption: 11
    readonly property int fontFootnote: 12
    readonly property int fontBody: 13
    readonly property int fontCallout: 14
    readonly property int fontHeadline: 15
    readonly property int fontTitle3: 17
    readonly property int fontTitle2: 24
    readonly property int fontTitle1: 26
    readonly property int fontLargeTitle: 30

    // Spacing steps between the items of a row or column.
    readonly property int lineSpacingTight: 2
    readonly property int lineSpacing: 3
    readonly property int equalizerBarGap: 3
    readonly property int toolbarItemSpacing: 4
    readonly property int iconLabelSpacingTight: 4
    readonly property int listSpacing: 5
    readonly property int iconLabelSpacingCompact: 5
    readonly property int iconLabelSpacing: 6
    readonly property int inlineLabelSpacing: 6
    readonly property int chipSpacing: 6
    readonly property int stackSpacingTight: 6
    readonly property int iconLabelSpacingChip: 7
    readonly property int swapBadgeSpacing: 7
    readonly property int groupSpacing: 8
    readonly property int iconLabelSpacingWide: 8
    readonly property int cardHeaderSpacing: 9
    readonly property int orderRowSpacing: 9
    readonly property int groupSpacingLoose: 9
    readonly property int itemSpacing: 10
    readonly property int stackSpacing: 10
    readonly property int itemSpacingLoose: 12
    readonly property int shortcutListSpacing: 13
    readonly property int pillRowSpacing: 14
    readonly property int placeholderSpacing: 14
    readonly property int sectionSpacing: 16
    readonly property int pageSpacing: 18
    readonly property int onboardingCardSpacing: 26

    // Corner radii. Circles and capsules take half their size instead.
    readonly property real thumbnailCardRadius: 3
    readonly property real tooltipRadius: 6
    readonly property real fieldRadius: 6
    readonly property real chipRadius: 6
    readonly property real barButtonRadius: 8
    readonly property real thumbnailRadius: 9
    readonly property real orderRowRadius: 9
    readonly property real pickerRadius: 12
    readonly property real popoverRadius: 12
    readonly property real keyFieldRadius: 12
    readonly property real hudPanelRadius: 14
    readonly property real bannerRadius: 14
    readonly property real permissionRowRadius: 14
    readonly property real panelRadius: 16
    readonly property real cardRadius: 18
    readonly property real hintCapsuleRadius: 18
    readonly property real sheetRadius: 18
    readonly property real settingsKeycapRadius: 6
    readonly property real settingsTileRadius: 9
    readonly property real settingsFieldRadius: 10
    readonly property real settingsRowRadius: 11
    readonly property real settingsCardRadius: 12
    // The phone section's pairing card and the white ground of its code.
    readonly property real settingsPhoneCardRadius: 10
    readonly property real toolbarRadius: 22
    readonly property real voicePillRadius: 26
    readonly property real onboardingCardRadius: 28

    // Animation timings, in milliseconds.
    readonly property int orderRowHighlightDuration: 120
    readonly property int dropHighlightDuration: 150
    // The lightning over a card that text was injected into: in, held, out.
    readonly property int lightningInDuration: 180
    readonly property int lightningOutDelay: 350
    readonly property int lightningOutDuration: 900
    // The "Swapped" flash: shown this long after its spring in, then faded out.
    readonly property int swapFlashOutDelay: 620
    readonly property int swapFlashOutDuration: 350
    // A star burst gives birth this long; its last particles are gone by the end.
    readonly property int starburstBirthDuration: 280
    readonly property int starburstDuration: 1800
    readonly property int rearrangeAffordanceDuration: 220
    readonly property int routeFadeDuration: 350
    readonly property int waveBreathDuration: 1600
    // The context ring's arc follows a new fraction over this long, easing out.
    readonly property int chatUsageArcDuration: 400

    // ---- report ----
    // The report sheet: its ground and the bands of its header and footer, its accent
    // (the header symbol, the chosen kind, the paperclip), the kind buttons, the fields and
    // their captions, the counter past its limit, the attachment row and its error, the note.
    readonly property color reportBackground: Qt.rgba(0.05, 0.08, 0.11, 1)
    readonly property color reportBand: Qt.rgba(1, 1, 1, 0.04)
    readonly property color reportAccent: Qt.rgba(0.55, 0.85, 1.0, 1)
    readonly property color reportSubtitle: Qt.rgba(1, 1, 1, 0.5)
    readonly property color reportKindSelectedFill: Qt.rgba(0.55, 0.85, 1.0, 0.16)
    readonly property color reportKindSelectedBorder: Qt.rgba(0.55, 0.85, 1.0, 0.55)
    readonly property color reportKindFill: Qt.rgba(0, 0, 0, 0.25)
    readonly property color reportKindBorder: Qt.rgba(1, 1, 1, 0.1)
    readonly property color reportKindInk: Qt.rgba(1, 1, 1, 0.8)
    readonly property color reportFieldLabel: Qt.rgba(1, 1, 1, 0.45)
    readonly property color reportFieldFill: Qt.rgba(0, 0, 0, 0.28)
    readonly property color reportFieldBorder: Qt.rgba(1, 1, 1, 0.12)
    readonly property color reportCounter: Qt.rgba(1, 1, 1, 0.35)
    readonly property color reportCounterOverLimit: Qt.rgba(1.0, 0.45, 0.38, 1)
    readonly property color reportAttachmentFill: Qt.rgba(0, 0, 0, 0.25)
    readonly property color reportAttachmentBorder: Qt.rgba(1, 1, 1, 0.1)
    readonly property color reportAttachButtonBorder: Qt.rgba(1, 1, 1, 0.12)
    readonly property color reportAttachmentSize: Qt.rgba(1, 1, 1, 0.5)
    readonly property color reportRemoveSymbol: Qt.rgba(1, 1, 1, 0.45)
    readonly property color reportAttachError: Qt.rgba(1.0, 0.6, 0.4, 1)
    readonly property color reportNote: Qt.rgba(1, 1, 1, 0.4)
    readonly property real reportSheetWidth: 460
    readonly property real reportSheetHeight: 560
    readonly property real reportHeaderSymbolSize: 16
    readonly property real reportKindRadius: 10
    readonly property real reportFieldRadius: 12
    readonly property real reportEditorHeight: 150
    readonly property real reportFieldLabelTracking: 0.6
    // A button that cannot send yet is drawn at this opacity.
    readonly property real reportDimmedOpacity: 0.5
    // One turn of the send button's spinner, in milliseconds.
    readonly property int reportSpinnerTurnDuration: 1000
    // ---- hud ----
    // The attention rail, bell and inbox. Each kind of event has one colour wherever it
    // shows; the rest is white at the stated strength over the glass.
    readonly property color attentionFinished: Qt.rgba(0.38, 0.85, 0.55, 1)
    readonly property color attentionFailed: Qt.rgba(1.0, 0.45, 0.38, 1)
    readonly property color attentionNeedsYou: Qt.rgba(1.0, 0.78, 0.25, 1)
    readonly property color attentionCardHover: Qt.rgba(1, 1, 1, 0.06)
    readonly property color attentionCardShadow: Qt.rgba(0, 0, 0, 0.28)
    readonly property color attentionKindBadgeGround: Qt.rgba(0, 0, 0, 0.6)
    readonly property color attentionTitle: "white"
    readonly property color attentionRepeatText: Qt.rgba(1, 1, 1, 0.6)
    readonly property color attentionRepeatFill: Qt.rgba(1, 1, 1, 0.12)
    readonly property color attentionCardDetail: Qt.rgba(1, 1, 1, 0.68)
    readonly property color attentionWorkspaceLine: Qt.rgba(1, 1, 1, 0.45)
    readonly property color attentionDismissCross: Qt.rgba(1, 1, 1, 0.55)
    readonly property color attentionBellRead: Qt.rgba(1, 1, 1, 0.9)
    readonly property color attentionBellEmpty: Qt.rgba(1, 1, 1, 0.45)
    readonly property color attentionBadgeText: "black"
    readonly property color attentionDivider: Qt.rgba(1, 1, 1, 0.10)
    readonly property color attentionHeaderText: Qt.rgba(1, 1, 1, 0.5)
    readonly property color attentionEmptySymbol: Qt.rgba(1, 1, 1, 0.25)
    readonly property color attentionEmptyTitle: Qt.rgba(1, 1, 1, 0.8)
    readonly property color attentionEmptyText: Qt.rgba(1, 1, 1, 0.5)
    readonly property color attentionPromptText: Qt.rgba(1, 1, 1, 0.45)
    readonly property color attentionRowHover: Qt.rgba(1, 1, 1, 0.07)
    readonly property color attentionRowReadTitle: Qt.rgba(1, 1, 1, 0.6)
    readonly property color attentionRowTime: Qt.rgba(1, 1, 1, 0.4)
    readonly property color attentionRowDetail: Qt.rgba(1, 1, 1, 0.6)
    // The count on the bell is smaller than the type scale's smallest step.
    readonly property int attentionBadgeFontSize: 9
    readonly property real attentionCardRadius: 13
    readonly property real attentionCardWidth: 268
    readonly property real attentionInboxWidth: 380
    readonly property real attentionInboxListMaxHeight: 440
    // The card slides in from the trailing edge over this long, or fades with less motion.
    readonly property int attentionCardTransitionDuration: 250

    // A kind's colour by its raw value ("finished", "failed", "needsYou").
    function attentionKindColor(kind) {
        switch (kind) {
        case "failed": return attentionFailed
        case "needsYou": return attentionNeedsYou
        }
        return attentionFinished
    }

    // The bell's colour by its key: a kind's raw value while something is unread, else
    // "read" (events, all read) or "empty" (none).
    function attentionBellColor(key) {
        switch (key) {
        case "read": return attentionBellRead
        case "empty": return attentionBellEmpty
        }
        return attentionKindColor(key)
    }
    // ---- wallpaper ----
    // The aurora: its diagonal base, top-left to bottom-right, and its five lights.
    readonly property color auroraBaseStart: Qt.rgba(0.03, 0.08, 0.12, 1)
    readonly property color auroraBaseMiddle: Qt.rgba(0.05, 0.13, 0.16, 1)
    readonly property color auroraBaseEnd: Qt.rgba(0.02, 0.06, 0.10, 1)
    readonly property color auroraBlob1: Qt.rgba(0.12, 0.55, 0.52, 1)
    readonly property color auroraBlob2: Qt.rgba(0.22, 0.40, 0.68, 1)
    readonly property color auroraBlob3: Qt.rgba(0.38, 0.58, 0.34, 1)
    readonly property color auroraBlob4: Qt.rgba(0.12, 0.44, 0.56, 1)
    readonly property color auroraBlob5: Qt.rgba(0.38, 0.32, 0.66, 1)
    // The dark scrim over whichever wallpaper shows, top, middle and bottom.
    readonly property color wallpaperScrimTop: Qt.rgba(0, 0, 0, 0.2)
    readonly property color wallpaperScrimMiddle: Qt.rgba(0, 0, 0, 0.05)
    readonly property color wallpaperScrimBottom: Qt.rgba(0, 0, 0, 0.3)
    // ---- gallery ----
    // The workspace gallery: its toolbar, header, workspace cards, the new-workspace
    // card and the layout preset strip.
    readonly property int galleryTitleFont: 31
    readonly property int galleryNewCardFont: 16
    readonly property int galleryBadgeFont: 8
    readonly property color galleryToolbarInk: Qt.rgba(1, 1, 1, 0.92)
    readonly property color galleryDivider: Qt.rgba(1, 1, 1, 0.18)
    readonly property color galleryLocationFill: Qt.rgba(1, 1, 1, 0.11)
    readonly property color gallerySubtitle: Qt.rgba(1, 1, 1, 0.62)
    readonly property color galleryRecentInk: Qt.rgba(1, 1, 1, 0.58)
    readonly property color galleryCardBorder: Qt.rgba(1, 1, 1, 0.09)
    readonly property color galleryActiveBorder: Qt.rgba(0.5, 0.78, 1.0, 0.8)
    readonly property color galleryPreviewFill: Qt.rgba(0, 0, 0, 0.38)
    readonly property color galleryBadgeInk: Qt.rgba(0.55, 0.9, 1.0, 1)
    readonly property color galleryBadgeFill: Qt.rgba(0, 1, 1, 0.12)
    readonly property color galleryFolderInk: Qt.rgba(1, 1, 1, 0.48)
    readonly property color gallerySummaryInk: Qt.rgba(1, 1, 1, 0.62)
    readonly property color galleryNewCardBorder: Qt.rgba(1, 1, 1, 0.2)
    readonly property color galleryPlusFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color galleryNewCardDetail: Qt.rgba(1, 1, 1, 0.52)
    readonly property color galleryStripDetail: Qt.rgba(1, 1, 1, 0.5)
    readonly property color galleryPresetName: Qt.rgba(1, 1, 1, 0.65)
    readonly property real galleryCardRadius: 20
    readonly property real galleryPreviewRadius: 14
    readonly property real galleryLocationPaddingH: 12
    readonly property real galleryLocationPaddingV: 7
    readonly property real galleryGridSpacing: 18
    readonly property real galleryColumnMinimum: 285
    readonly property real galleryColumnMaximum: 390

    // The drawing palette at the canvas's leading edge and the text field of the
    // drawing layer.
    readonly property int drawingPaletteSymbolFont: 13
    readonly property color drawingPaletteActiveInk: "black"
    readonly property color drawingPaletteInk: Qt.rgba(1, 1, 1, 0.8)
    readonly property color drawingPaletteActiveFill: Qt.rgba(1, 1, 1, 0.92)
    readonly property color drawingPaletteDivider: Qt.rgba(1, 1, 1, 0.15)
    readonly property color drawingSwatchRing: "white"
    readonly property real drawingPaletteButtonWidth: 30
    readonly property real drawingPaletteButtonHeight: 28
    readonly property real drawingPaletteButtonRadius: 8
    readonly property real drawingPaletteSpacing: 7
    readonly property real drawingPalettePaddingV: 12
    readonly property real drawingPalettePaddingH: 7
    readonly property real drawingPaletteRadius: 19
    readonly property real drawingPaletteTint: 0.42
    readonly property real drawingPaletteShadowBlur: 18
    readonly property real drawingPaletteShadowY: 8
    readonly property real drawingPaletteShadowStrength: 0.35
    readonly property real drawingDividerWidth: 20
    readonly property real drawingDividerPadding: 2
    readonly property real drawingSwatchSize: 14
    readonly property real drawingSwatchFrameHeight: 22
    readonly property real drawingSwatchRingWidth: 2
    readonly property int drawingTextFieldFont: 15
    // A type size that follows the canvas zoom; whole pixels, never below one.
    function zoomedFontSize(size, zoom) { return Math.max(1, Math.round(size * zoom)) }
    readonly property color drawingTextFieldFill: Qt.rgba(0, 0, 0, 0.55)
    readonly property real drawingTextFieldWidth: 320
    readonly property real drawingTextFieldPaddingH: 8
    readonly property real drawingTextFieldPaddingV: 5
    readonly property real drawingTextFieldRadius: 8

    // Image cards: the capture thumbnail with its hint, and the annotation editor's
    // toolbar, tools, swatches and strokes (in the card's own points).
    readonly property color imageLetterbox: Qt.rgba(0, 0, 0, 0.5)
    readonly property color imageHintShade: Qt.rgba(0, 0, 0, 0.72)
    readonly property color imageHintFill: Qt.rgba(0, 0, 0, 0.48)
    readonly property color imageHintInk: Qt.rgba(1, 1, 1, 0.94)
    readonly property int imageHintFont: 12  // 11.5 points; pixel sizes are whole
    readonly property real imageHintSpacing: 7
    readonly property real imageHintPaddingH: 11
    readonly property real imageHintPaddingV: 7
    readonly property real imageHintInset: 10
    readonly property color imageToolbarFill: Qt.rgba(0, 0, 0, 0.25)
    readonly property real imageToolbarSpacing: 8
    readonly property real imageToolbarPaddingH: 12
    readonly property real imageToolbarPaddingV: 7
    readonly property int imageToolFont: 11
    readonly property color imageToolInk: Qt.rgba(1, 1, 1, 0.75)
    readonly property color imageToolActiveInk: "black"
    readonly property color imageToolFill: Qt.rgba(1, 1, 1, 0.08)
    readonly property color imageToolActiveFill: Qt.rgba(1, 1, 1, 0.9)
    readonly property real imageToolWidth: 26
    readonly property real imageToolHeight: 24
    readonly property real imageToolRadius: 7
    readonly property real imageDividerHeight: 14
    readonly property color imageDivider: Qt.rgba(1, 1, 1, 0.2)
    readonly property real imageSwatchSize: 13
    readonly property real imageSwatchActiveBorder: 2
    readonly property color imageSwatchBorder: "white"
    readonly property color imageSaveFill: Qt.rgba(1, 1, 1, 0.16)
    readonly property real imageSaveRadius: 6
    readonly property real imageSavePaddingH: 9
    readonly property real imageSavePaddingV: 3
    readonly property real annotationLineWidth: 2.5
    readonly property real annotationArrowHead: 11
    readonly property real annotationTextSize: 15

    // ---- card overlays ----
    // The swap badge: its symbol, its padding and its shadow.
    readonly property real swapBadgeSymbolSize: 11
    readonly property real swapBadgePaddingH: 13
    readonly property real swapBadgePaddingV: 7
    readonly property real swapBadgeShadowBlur: 8
    readonly property real swapBadgeShadowOffsetY: 3
    readonly property real swapBadgeShadowStrength: 0.4
    // The rings: their widths and their glows.
    readonly property real swapRingWidth: 3
    readonly property real swapTargetGlowRadius: 14
    readonly property real swapFlashGlowRadius: 16
    readonly property real lightningRingWidth: 2.5
    readonly property real lightningGlowRadius: 12

    // ---- updates ----
    // The toolbar's update capsule, its popover and the Updates section of the settings:
    // update mint (symbols, progress, the installing line, the capsule's and the card's
    // fill and border), the failure text, the attention dot beside the section's title and
    // the greys of the texts around them.
    readonly property color updateMint: Qt.rgba(0.55, 0.95, 0.75, 1)
    readonly property color updateDockFill: Qt.rgba(0.55, 0.95, 0.75, 0.14)
    readonly property color updateDockBorder: Qt.rgba(0.55, 0.95, 0.75, 0.38)
    readonly property color updateCardFill: Qt.rgba(0.55, 0.95, 0.75, 0.08)
    readonly property color updateCardBorder: Qt.rgba(0.55, 0.95, 0.75, 0.35)
    readonly property color updateProgressTrack: Qt.rgba(1, 1, 1, 0.12)
    readonly property color updateFailure: Qt.rgba(1.0, 0.55, 0.45, 1)
    readonly property color updateAttentionDot: Qt.rgba(1.0, 0.45, 0.38, 1)
    readonly property color updateTitle: "white"
    readonly property color updateCurrentVersion: Qt.rgba(1, 1, 1, 0.5)
    readonly property color updateNotes: Qt.rgba(1, 1, 1, 0.7)
    readonly property color updateProgressText: Qt.rgba(1, 1, 1, 0.6)
    readonly property color updateVersionLine: Qt.rgba(1, 1, 1, 0.75)
    readonly property color updateLastChecked: Qt.rgba(1, 1, 1, 0.4)
    // The popover's secondary texts: the running version, the notes, the progress line.
    readonly property color updatePopoverSecondary: Qt.rgba(1, 1, 1, 0.6)
    readonly property int updateDockFont: 12  // 11.5 points; pixel sizes are whole
    readonly property int updateDockSymbolSize: 12
    readonly property int updateDetailFont: 12  // 11.5 points
    readonly property int updateNotesFont: 12
    readonly property int updateLastCheckedFont: 11
    readonly property int updateCardTitleFont: 14
    readonly property int updatePopoverTitleFont: 15
    readonly property int updatePopoverSymbolSize: 24
    readonly property real updateDockPaddingH: 9
    readonly property real updateDockPaddingV: 6
    readonly property real updateCardRadius: 14
    readonly property real updateCardPadding: 14
    readonly property real updateAttentionDotSize: 8
    readonly property real updateProgressHeight: 4
    readonly property real updatePopoverWidth: 350
    readonly property real updatePopoverPadding: 18
    readonly property int updatePopoverSpacing: 14
    // The capsule comes and goes scaled from this size while it fades.
    readonly property real updateDockEntranceScale: 0.94

    // ---- resume recovery panel ----
    readonly property real recoveryPanelRadius: 12
    readonly property real recoveryPanelPadding: 12
    readonly property real recoveryPanelMargin: 8
    readonly property int recoveryPanelSpacing: 8
    readonly property int recoveryButtonSpacing: 8
}
