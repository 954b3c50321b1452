#pragma once

// A visitor made of lambdas, one per alternative of the variant it visits.

namespace brintdb::migrations {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace brintdb::migrations
