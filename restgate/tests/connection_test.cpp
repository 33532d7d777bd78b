// Which state of a connection follows which: a request's way through them, and changes that cannot happen refused.
#include "connection.h"

#include <gtest/gtest.h>

namespace restgate {
namespace {

using State = Connection::State;
using Event = Connection::Event;

// A TLS connection's life: its handshake, a request whose body is put back and comes, a reply, the next request
// refused, its end.
TEST(ConnectionStates, ARequestsWayThroughThem)
{
    const struct {
        State from;
        Event event;
        State to;
    } steps[] = {
        {State::handshake, Event::handshaken, State::head},  {State::head, Event::headCame, State::ready},
        {State::ready, Event::admitted, State::running},     {State::running, Event::putBack, State::body},
        {State::body, Event::wantsMemory, State::memory},    {State::memory, Event::bodyMemory, State::body},
        {State::body, Event::bodyCame, State::ready},        {State::ready, Event::admitted, State::running},
        {State::running, Event::replied, State::reply},      {State::reply, Event::sent, State::head},
        {State::head, Event::wantsMemory, State::memory},    {State::memory, Event::headMemory, State::head},
        {State::head, Event::refused, State::reply},         {State::reply, Event::sentLast, State::closing},
        {State::closing, Event::drained, State::closed},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(Connection::After(s.from, s.event), s.to)
            << static_cast<int>(s.from) << " on " << static_cast<int>(s.event);
    }
}

// What cannot happen in a state is refused there: a connection that has ended takes nothing; one that waits to be let
// in or for memory, or whose request is at work, is not failed by its client (only ended by the listeners); a
// request runs only once it has been let in; a reply comes only from a request at work.
TEST(ConnectionStates, ImpossibleChangesAreRefused)
{
    const struct {
        State from;
        Event event;
    } refused[] = {
        {State::closed, Event::failed},      {State::closed, Event::handshaken}, {State::closed, Event::sent},
        {State::ready, Event::failed},       {State::memory, Event::failed},     {State::running, Event::failed},
        {State::head, Event::admitted},      {State::body, Event::admitted},     {State::memory, Event::admitted},
        {State::ready, Event::replied},      {State::head, Event::replied},      {State::reply, Event::headCame},
        {State::running, Event::headCame},   {State::running, Event::bodyCame},  {State::memory, Event::headCame},
        {State::handshake, Event::headCame}, {State::reply, Event::putBack},     {State::closing, Event::sent},
    };
    for (const auto &r : refused) {
        EXPECT_FALSE(Connection::After(r.from, r.event))
            << static_cast<int>(r.from) << " on " << static_cast<int>(r.event);
    }
}

} // namespace
} // namespace restgate
