// The one kind of failure the renderer reports: a message for the user, printed on one line.
#pragma once

#include <stdexcept>
#include <string>

namespace feedback::render
{
class RenderError : public std::runtime_error
{
public:
    explicit RenderError (const std::string& message) : std::runtime_error (message)
    {
    }
};
} // namespace feedback::render
