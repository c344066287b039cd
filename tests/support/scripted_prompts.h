#pragma once

// Prompts with scripted answers, for driving commands without a dialog waiting for a click.
// Every request is recorded; answers are taken in order, and a request with no answer left is
// treated as cancelled.

#include "app/prompts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sdx::test {

class ScriptedPrompts : public Prompts {
public:
    struct Message {
        QString text;
        QString detail;
    };
    struct Input {
        QString prompt;
        QString title;
        QString defaultText;
    };

    void message(const QString &text, const QString &detail = QString()) override
    {
        messages.append(Message{text, detail});
        if (onMessage)
            onMessage(messages.constLast());
    }

    std::optional<QString> input(const QString &prompt, const QString &title,
                                 const QString &defaultText) override
    {
        inputs.append(Input{prompt, title, defaultText});
        if (onInput)
            onInput();
        return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.takeFirst();
    }

    std::optional<QString> file(const FileRequest &request) override
    {
        files.append(request);
        if (onFile)
            onFile();
        return fileAnswers.isEmpty() ? std::nullopt : fileAnswers.takeFirst();
    }

    // The texts of the messages shown so far, in order.
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message &m : messages)
            texts.append(m.text);
        return texts;
    }

    // The messages shown so far, each with its detail in brackets: for saying why something did
    // not start.
    QStringList messageLines() const
    {
        QStringList lines;
        for (const Message &m : messages)
            lines.append(m.detail.isEmpty() ? m.text
                                            : m.text + QStringLiteral(" (") + m.detail + u')');
        return lines;
    }

    QList<Message> messages;
    QList<Input> inputs;
    QList<FileRequest> files;

    // Answers still to give; std::nullopt is a Cancel.
    QList<std::optional<QString>> inputAnswers;
    QList<std::optional<QString>> fileAnswers;

    // Run while a message, an input box or a file dialog is "on screen", as a modal dialog lets
    // events run meanwhile.
    std::function<void(const Message &)> onMessage;
    std::function<void()> onInput;
    std::function<void()> onFile;
};

} // namespace sdx::test
