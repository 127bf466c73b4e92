#pragma once

// Calls the page made in one task come as one message and go back as one
// list, in their order. A call still running when the list goes answers
// later, when the page asks for it by the number its place in the list holds.

#include <memory>
#include <string_view>

namespace shell {

class Bridge;
class PageReply;

// Main thread. Runs the calls of a batch message's body (see split_batch)
// and answers them on `reply`.
void run_batch(Bridge&, std::string_view body, std::unique_ptr<PageReply> reply);

}
