#include "Support/TranscriberHearing.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"
#include "Voice/Speech/SpokenNamePolicy.h"

namespace qm::test {

using namespace std::chrono_literals;

Heard hearAsTranscriber(SpeechRecognizer& recognizer, const std::vector<std::int16_t>& pcm,
                        const QStringList& canvasNames) {
    auto finished = std::make_shared<std::promise<Heard>>();
    auto future = finished->get_future();
    auto once = std::make_shared<std::once_flag>();
    SpeechRecognitionOptions options;
    options.contextualStrings = SpokenCommandPhrasesPolicy::phrases(canvasNames);
    options.writtenNames = SpokenCommandPhrasesPolicy::writtenNames(canvasNames);
    auto segment = recognizer.begin(options, [finished, once](std::optional<SpeechRecognitionResult> result,
                                                              std::optional<SpeechRecognitionError> error) {
        if (error || (result && result->isFinal))
            std::call_once(*once, [&] {
                finished->set_value(result && !result->wordsLostAtStart
                                        ? Heard{result->text, result->unsureWords, result->otherHearings}
                                        : Heard{});
            });
    });
    for (std::size_t offset = 0; offset < pcm.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, pcm.size() - offset);
        segment->append(SpeechCaptureBuffer::fromPcm16({pcm.begin() + offset, pcm.begin() + offset + count}, 16000));
    }
    segment->endAudio();
    if (future.wait_for(120s) != std::future_status::ready) return {};
    Heard heard = future.get();
    segment->cancel();
    for (const QString& word : SpokenNamePolicy::alikeNamesSaid(heard.text, options.writtenNames))
        if (!heard.unsure.contains(word)) heard.unsure.append(word);
    return heard;
}

}  // namespace qm::test
