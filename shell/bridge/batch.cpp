/*
 * Runs every call of a batch, and answers that come back during the loop fill their own slots.
 * Afterwards each still-empty slot gets a late number, and the whole list is sent. A slot that
 * answers after that goes through Answers::late_answer under the number stored for its place.
 */
#include <shell/bridge/answers.h>
#include <shell/bridge/batch.h>
#include <shell/bridge/bridge.h>
#include <shell/bridge/decode.h>
#include <shell/bridge/replies.h>
#include <shell/bridge/wire.h>

namespace shell {

namespace {

struct Batch {
    std::vector<std::string> answers; // tagged; empty while unanswered
    std::vector<std::uint64_t> late;  // numbers given when the list went
    bool sent { false };
};

class BatchSlot final : public TaggedReply {
public:
    BatchSlot(std::shared_ptr<Batch> batch, size_t index, std::weak_ptr<Answers> answers)
        : TaggedReply(std::move(answers))
        , m_batch(std::move(batch))
        , m_index(index)
    {
    }

private:
    void answer(std::string tagged) override
    {
        auto answers = m_answers.lock();
        // The sent flag picks the route: before the list goes, the answer fills its place and is
        // counted with the batch; afterwards it is handed on as a late answer.
        if (!m_batch->sent) {
            m_batch->answers[m_index] = std::move(tagged);
            if (answers)
                answers->note_sent();
            return;
        }
        // Counted when it is sent, like any single answer.
        if (answers)
            answers->late_answer(m_batch->late[m_index], std::move(tagged));
    }

    std::shared_ptr<Batch> m_batch;
    size_t m_index;
};

}

void run_batch(Bridge& bridge, std::string_view body, std::unique_ptr<PageReply> reply)
{
    auto calls = split_batch(body);
    auto batch = std::make_shared<Batch>();
    batch->answers.resize(calls.size());
    std::weak_ptr<Answers> answers = bridge.answers();
    for (size_t i = 0; i < calls.size(); ++i)
        bridge.run_call(calls[i].name, calls[i].args, std::make_unique<BatchSlot>(batch, i, answers));
    // The late numbers are sized only after every call has run; slots answering before `sent` is
    // set never read them.
    batch->late.resize(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!batch->answers[i].empty())
            continue;
        batch->late[i] = bridge.answers()->expect_late();
        batch->answers[i] = wire::tag_late + std::to_string(batch->late[i]);
    }
    batch->sent = true;
    reply->send_list(batch->answers);
}

}
