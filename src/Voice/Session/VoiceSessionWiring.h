#pragma once

class QObject;

namespace qm {

class AppState;
class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class DirectLocalActions;
class LiveCaptions;
class LiveConnection;
class LiveTranscriber;
class LocalSpeechTurns;
class OwnedComputerUse;
class ReceiptLanguageResolver;
class TurnRecovery;
class TypedCommands;
class VoiceBargeIn;
class VoiceToolCalls;
class VoiceTurn;
class VoiceTurns;

// Joins the voice session's parts to one another and to the audio pipeline, once,
// when the session is built. It holds nothing afterwards: each connection ends with
// its receiver, and one that reaches several parts ends with the session.
// An event that several parts answer in a fixed order has one connection that runs them in that
// order, so no behaviour rests on the order connections are made.
class VoiceSessionWiring {
public:
    struct Parts {
        LiveConnection& live;
        TurnRecovery& recovery;
        VoiceBargeIn& bargeIn;
        LocalSpeechTurns& localSpeech;
        VoiceTurns& turns;
        AssistantCaption& caption;
        AssistantSpeech& speech;
        VoiceToolCalls& tools;
        TypedCommands& typed;
        ReceiptLanguageResolver& receiptLanguage;
        LiveCaptions& captions;
        AudioPipeline& audio;
        LiveTranscriber& transcriber;
        VoiceTurn& turn;
        AppState& state;
        DirectLocalActions& direct;
        OwnedComputerUse& ownedComputerUse;
    };

    // `session` is the context of the connections that reach several parts.
    VoiceSessionWiring(QObject& session, Parts parts);
    void wire();

private:
    void wireTypedCommands();
    void wireBargeIn();
    void wireSpeech();
    void wireCaptions();
    void wireRecovery();
    void wireLive();
    void wireLocalSpeech();
    void wireTurns();
    void wireAudio();
    void wireTranscriber();

    QObject& m_session;
    Parts m_parts;
};

}  // namespace qm
