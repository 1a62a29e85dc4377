/*
 * Builds a JSON tree from parse events; open_ points to the unfinished containers, and a repeated
 * member's later values are skipped whole, with everything nested in them.
 */
#include "service/AnswerDom.h"

namespace linkvane::service {

bool AnswerDom::key(json::string_t& name)
{
    if (skippedOpen_ > 0)
        return true;
    // A name the object already holds marks its coming value for skipping: {"a":1,"a":2} keeps 1.
    skipNext_ = open_.back()->contains(name);
    key_ = std::move(name);
    return true;
}

nlohmann::json* AnswerDom::place(json value)
{
    if (open_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
        container.push_back(std::move(value));
        return &container.back();
    }
    json& member = container[key_];
    member = std::move(value);
    return &member;
}

bool AnswerDom::put(json value)
{
    if (skipping())
        skipNext_ = false;
    else
        place(std::move(value));
    return true;
}

bool AnswerDom::open(json container)
{
    if (!enter())
        return false;
    if (skipping()) {
        skipNext_ = false;
        ++skippedOpen_;
    } else {
        // A container is filled while it is the innermost one: the places of the ones
        // around it stay where they are.
        open_.push_back(place(std::move(container)));
    }
    return true;
}

bool AnswerDom::close()
{
    leave();
    // Skipped containers lie inside the innermost kept one, so their closes come first and must
    // not pop open_.
    if (skippedOpen_ > 0)
        --skippedOpen_;
    else
        open_.pop_back();
    return true;
}

} // namespace linkvane::service
