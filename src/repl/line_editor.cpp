#include "repl/line_editor.hpp"

#include <dlfcn.h>
#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "console/console.hpp"
#include "repl/held_signals.hpp"
#include "repl/history.hpp"
#include "repl/line_layout.hpp"
#include "repl/terminal_modes.hpp"
#include "util/input_line.hpp"
#include "util/interrupt.hpp"
#include "util/limits.hpp"
#include "util/system_error.hpp"
#include "util/terminal.hpp"
#include "util/utf8.hpp"

namespace tolvex {

namespace {

// libedit's wide characters are UTF-32 code points on Linux, whatever the locale.
static_assert(sizeof(wchar_t) == 4);

std::string to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wide : text) {
        append_utf8(out, static_cast<char32_t>(wide));
    }
    return out;
}

// Each invalid sequence becomes U+FFFD, as in decode_lossy.
std::wstring to_wide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Char c = decode_one(bytes);
        out += static_cast<wchar_t>(c.code_point);
        bytes.remove_prefix(c.length);
    }
    return out;
}

// libedit drops non-ASCII input unless the character type locale is UTF-8.
void use_utf8_ctype() {
    const char* chosen = std::setlocale(LC_CTYPE, "");
    if (chosen == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

// How libedit's key bindings name `key`: "^Z" for a control key, the key itself otherwise.
std::wstring key_name(unsigned char key) {
    if (key < 0x20) {
        return {L'^', static_cast<wchar_t>(key + 0x40)};
    }
    if (key == 0x7F) {
        return L"^?";
    }
    if (key == '^' || key == '\\') {
        return {L'\\', static_cast<wchar_t>(key)};
    }
    return {static_cast<wchar_t>(key)};
}

// libedit is opened only when a prompt runs on a terminal: every other command then
// starts without loading it and the three libraries it brings along.
struct Libedit {
    decltype(&::el_init) el_init;
    decltype(&::el_end) el_end;
    decltype(&::el_wset) el_wset;
    decltype(&::el_wget) el_wget;
    decltype(&::el_wgets) el_wgets;
    decltype(&::el_wline) el_wline;
    decltype(&::el_deletestr) el_deletestr;
    decltype(&::el_winsertstr) el_winsertstr;
    decltype(&::el_cursor) el_cursor;
    decltype(&::el_resize) el_resize;
    decltype(&::history_winit) history_winit;
    decltype(&::history_wend) history_wend;
    decltype(&::history_w) history_w;
};

Libedit libedit;  // filled in by load_libedit

Result<void> load_libedit() {
    static const std::string problem = [] {
        void* library = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return std::string(dlerror());
        }
        std::string missing;
        const auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            if (function == nullptr && missing.empty()) {
                missing = std::string("libedit.so.2 has no ") + name;
            }
        };
        find(libedit.el_init, "el_init");
        find(libedit.el_end, "el_end");
        find(libedit.el_wset, "el_wset");
        find(libedit.el_wget, "el_wget");
        find(libedit.el_wgets, "el_wgets");
        find(libedit.el_wline, "el_wline");
        find(libedit.el_deletestr, "el_deletestr");
        find(libedit.el_winsertstr, "el_winsertstr");
        find(libedit.el_cursor, "el_cursor");
        find(libedit.el_resize, "el_resize");
        find(libedit.history_winit, "history_winit");
        find(libedit.history_wend, "history_wend");
        find(libedit.history_w, "history_w");
        return missing;
    }();
    if (!problem.empty()) {
        return unexpected(Error("cannot load the line editor", Error(problem)));
    }
    return {};
}

struct EditLineDeleter {
    void operator()(EditLine* editor) const { libedit.el_end(editor); }
};

struct HistoryDeleter {
    void operator()(HistoryW* history) const { libedit.history_wend(history); }
};

// Ctrl+C at a question of a one-shot command ends the process, as the key does wherever the
// program leaves SIGINT to its default action; at the prompt it only ends the question.
bool interrupt_ends_process() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

class LineEditor final : public LineReader, public QuestionReader {
public:
    LineEditor(const ReplHelper& helper, std::FILE* out) : cycle_(helper), out_(out), terminal_(STDIN_FILENO) {}
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    Result<void> set_up() {
        TRY(load_libedit());
        use_utf8_ctype();
        history_.reset(libedit.history_winit());
        no_history_.reset(libedit.history_winit());
        if (!history_ || !no_history_) {
            return fail("cannot set up the line editor's history");
        }
        HistEventW event;
        libedit.history_w(history_.get(), &event, H_SETSIZE, static_cast<int>(History::kMaxEntries));

        editor_.reset(libedit.el_init("tolvex", stdin, out_, stderr));
        if (!editor_) {
            return unexpected(Error("cannot set up the line editor", Error(os_error(errno))));
        }
        EditLine* el = editor_.get();
        libedit.el_wset(el, EL_CLIENTDATA, static_cast<void*>(this));
        libedit.el_wset(el, EL_EDITOR, L"emacs");
        libedit.el_wset(el, EL_PROMPT, &LineEditor::prompt_text);
        libedit.el_wset(el, EL_HIST, libedit.history_w, history_.get());
        libedit.el_wset(el, EL_GETCFN, &LineEditor::read_char);
        // With isig on, Ctrl+C at the prompt would end the process; here it only drops the line.
        libedit.el_wset(el, EL_SETTY, L"-d", L"-isig", nullptr);
        libedit.el_wset(el, EL_ADDFN, L"tolvex-complete", L"Cycle through the command words", &LineEditor::on_tab);
        libedit.el_wset(el, EL_ADDFN, L"tolvex-interrupt", L"Drop the line", &LineEditor::on_interrupt);
        libedit.el_wset(el, EL_ADDFN, L"tolvex-eof", L"End the session on an empty line, else delete",
                        &LineEditor::on_ctrl_d);
        libedit.el_wset(el, EL_BIND, L"^I", L"tolvex-complete", nullptr);
        libedit.el_wset(el, EL_BIND, L"^C", L"tolvex-interrupt", nullptr);
        libedit.el_wset(el, EL_BIND, L"^D", L"tolvex-eof", nullptr);
        // With isig off the suspend key reaches the editor as a key, which stops the process itself.
        if (const auto key = terminal_.suspend_key()) {
            libedit.el_wset(el, EL_ADDFN, L"tolvex-suspend", L"Stop the program, as the shell's job control does",
                            &LineEditor::on_suspend_key);
            libedit.el_wset(el, EL_BIND, key_name(*key).c_str(), L"tolvex-suspend", nullptr);
        }
        return {};
    }

    Result<ReadResult> read_line(const std::string& prompt) override {
        prompt_ = to_wide(prompt);
        interrupted_ = false;
        cycle_.reset();
        libedit.el_resize(editor_.get());
        clear_interrupt();  // one that came before this line is past
        terminal_.forget_editing();
        int count = 0;
        errno = 0;
        held_.emplace();
        // libedit would draw the prompt first and set its modes only when it reads the first key:
        // a key typed as soon as the prompt shows would meet the terminal's own line mode, where
        // Ctrl+D is an end of input the editor never sees, and Ctrl+C a signal.
        libedit.el_wset(editor_.get(), EL_PREP_TERM, 1);
        const wchar_t* line = libedit.el_wgets(editor_.get(), &count);
        const int reason = errno;
        held_.reset();  // the terminal is out of the editor's modes again
        if (too_long_) {
            too_long_ = false;
            end_screen_line();
            return fail(too_long_line_reason());
        }
        // Ctrl+C arrives as a key; a SIGINT sent from elsewhere cuts the read short instead.
        if (interrupted_ || (line == nullptr && reason == EINTR && interrupted())) {
            clear_interrupt();
            end_screen_line();
            return ReadResult{ReadStatus::Interrupted, {}};
        }
        if (line == nullptr) {
            if (count < 0) {
                return fail(os_error(reason));
            }
            end_screen_line();
            return ReadResult{ReadStatus::EndOfInput, {}};
        }
        std::wstring_view text(line, static_cast<std::size_t>(count));
        if (text.ends_with(L'\n')) {
            text.remove_suffix(1);
        }
        return ReadResult{ReadStatus::Line, to_utf8(text)};
    }

    void remember(const std::string& entry) override {
        HistEventW event;
        libedit.history_w(history_.get(), &event, H_ENTER, to_wide(entry).c_str());
    }

    // A question is edited where its label goes, on standard output. Drawing on standard error
    // (standard output is a file or a pipe), the editor leaves the questions to plain lines, whose
    // label goes to standard output as ever and so cannot land inside the line being edited.
    QuestionReader& questions() override {
        if (out_ == stdout) {
            return *this;
        }
        return plain_questions_;
    }

    // A question is edited as a line is, but Up and Down find an empty history rather than the
    // prompt's (an address or a token is remembered nowhere), and Tab completes nothing.
    Result<std::string> ask(std::string_view label) override {
        EditLine* el = editor_.get();
        asking_ = true;
        libedit.el_wset(el, EL_HIST, libedit.history_w, no_history_.get());
        auto read = read_line(std::string(label));
        libedit.el_wset(el, EL_HIST, libedit.history_w, history_.get());
        asking_ = false;
        if (!read) {
            return unexpected(Error("failed to read standard input", std::move(read).error()));
        }
        switch (read->status) {
            case ReadStatus::Line:
                return std::string(trim_unicode_whitespace(read->line));
            case ReadStatus::EndOfInput:
                return std::string();
            case ReadStatus::Interrupted:
                if (interrupt_ends_process()) {
                    terminal_.hand_back(TCSADRAIN);
                    std::raise(SIGINT);
                }
                return fail("interrupted");
        }
        return std::string();
    }

private:
    static LineEditor& of(EditLine* el) {
        void* self = nullptr;
        libedit.el_wget(el, EL_CLIENTDATA, &self);
        return *static_cast<LineEditor*>(self);
    }

    static wchar_t* prompt_text(EditLine* el) { return of(el).prompt_.data(); }

    // libedit's own reader drops the bytes that do not decode, so a Latin-1 "café" would
    // reach the command as "caf"; here they become U+FFFD, visible on the line and the same
    // as in a piped line. Yields 1 with a character, 0 at end of input, -1 with errno set.
    static int read_char(EditLine* el, wchar_t* out) { return of(el).next_char(out); }

    int next_char(wchar_t* out) {
        *out = L'\0';
        // A line may hold as many characters as a piped one may hold bytes; past that, a paste
        // that never ends would fill the memory.
        if (const LineInfoW* info = libedit.el_wline(editor_.get());
            static_cast<std::size_t>(info->lastchar - info->buffer) > limits::kMaxLineBytes) {
            too_long_ = true;
            typed_.clear();
            utf8_ = Utf8Decoder();
            errno = EOVERFLOW;
            return -1;
        }
        while (typed_.empty()) {
            terminal_.note_editing();  // libedit has set its modes by the first key it asks for
            const Wakeup woken = held_->wait_for_input(STDIN_FILENO);
            switch (woken.kind) {
                case Wakeup::Kind::End:
                    terminal_.hand_back(TCSANOW);
                    held_->die_by(woken.signal);
                case Wakeup::Kind::Stop:
                    suspend(woken.signal);
                    continue;
                case Wakeup::Kind::Continue:
                    resume_after_outside_stop();
                    continue;
                case Wakeup::Kind::Resize:
                    redraw_at_new_width();
                    continue;
                case Wakeup::Kind::Interrupt:
                    // A SIGINT sent from elsewhere ends the read; the line is dropped, a half character with it.
                    utf8_ = Utf8Decoder();
                    errno = EINTR;
                    return -1;
                case Wakeup::Kind::Failed:
                    utf8_ = Utf8Decoder();
                    errno = woken.error;
                    return -1;
                case Wakeup::Kind::Input:
                    break;
            }
            unsigned char byte = 0;
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got == 1) {
                utf8_.push(byte, typed_);
            } else if (got == 0) {
                utf8_.finish(typed_);
                if (typed_.empty()) {
                    return 0;
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // EAGAIN: a terminal that another program left non-blocking; the wait comes first again.
                utf8_ = Utf8Decoder();
                return -1;
            }
        }
        *out = static_cast<wchar_t>(typed_.front());
        typed_.erase(0, 1);
        return 1;
    }

    // Gives the terminal back and stops the process by `signal`, as the signal's default action
    // would without the editor. Once continued, the terminal and the line are the editor's again.
    void suspend(int signal) {
        terminal_.hand_back(TCSADRAIN);
        if (held_->stop_by(signal)) {
            come_back();
        } else {
            terminal_.take_back();  // the stop was dropped; nothing else had the terminal
        }
    }

    // SIGCONT after a stop the editor could not catch (SIGSTOP): when the shell changed the
    // terminal's modes meanwhile, it had the screen too.
    void resume_after_outside_stop() {
        if (terminal_.changed_since_noted()) {
            come_back();
        }
    }

    // Continued in the background (`bg`), the process waits to be brought to the foreground, as
    // a program reading the terminal from the background does; then it takes the terminal back
    // and draws the prompt and the line so far again, from where the cursor stands.
    void come_back() {
        while (!terminal_.in_foreground() && held_->acts(SIGTTIN) && held_->stop_by(SIGTTIN)) {
        }
        terminal_.take_back();
        libedit.el_resize(editor_.get());
        libedit.el_wset(editor_.get(), EL_REFRESH);
    }

    // The terminal has rewrapped the prompt and the line at its new width, so the cursor stands
    // where that width puts it rather than where libedit left it, and libedit, told the new size,
    // forgets what it drew: from the start of the prompt, with the rest of the screen cleared,
    // both are drawn again at the new width.
    void redraw_at_new_width() {
        EditLine* el = editor_.get();
        libedit.el_resize(el);
        std::size_t columns = terminal_columns(STDIN_FILENO);
        if (columns == 0) {
            int kept = 0;  // a terminal that tells no width keeps libedit's
            libedit.el_wget(el, EL_GETTC, "co", &kept);
            columns = static_cast<std::size_t>(std::max(kept, 0));
        }
        const LineInfoW* info = libedit.el_wline(el);
        const std::wstring_view line(info->buffer, static_cast<std::size_t>(info->lastchar - info->buffer));
        const auto cursor = static_cast<std::size_t>(info->cursor - info->buffer);
        // Reverse index rather than cursor up: where the rewrapped prompt's row has left the top of
        // the screen, it scrolls the screen down rather than stop there, so that the whole line is
        // drawn on the screen again.
        std::string back;
        if (moves_cursor(STDIN_FILENO)) {
            back.push_back('\r');
            for (std::size_t rows = cursor_row(prompt_, line, cursor, columns); rows > 0; --rows) {
                back.append({'\x1b', 'M'});
            }
            back.append({'\x1b', '[', 'J'});
        } else {
            back.push_back('\n');  // with no way to move up, the line is drawn again below
        }
        std::fputs(back.c_str(), out_);
        std::fflush(out_);
        libedit.el_wset(el, EL_REFRESH);
    }

    // Nothing is echoed for the key: where the system drops the stop (no job control could
    // continue the process), the line then stays exactly as it was on the screen.
    static unsigned char on_suspend_key(EditLine* el, int) {
        LineEditor& self = of(el);
        if (self.held_->acts(SIGTSTP)) {
            self.suspend(SIGTSTP);
        }
        return CC_NORM;
    }

    // Replaces the word before the cursor with the next candidate of the cycle; at a question
    // there are no words to offer.
    static unsigned char on_tab(EditLine* el, int) {
        if (of(el).asking_) {
            return CC_NORM;
        }
        const LineInfoW* info = libedit.el_wline(el);
        const std::string before =
            to_utf8(std::wstring_view(info->buffer, static_cast<std::size_t>(info->cursor - info->buffer)));
        const auto edit = of(el).cycle_.next(before);
        if (!edit) {
            return CC_NORM;
        }
        const std::size_t removed = count_code_points(std::string_view(before).substr(edit->start));
        if (removed > 0) {
            libedit.el_deletestr(el, static_cast<int>(removed));
        }
        if (!edit->text.empty()) {
            libedit.el_winsertstr(el, to_wide(edit->text).c_str());
        }
        return CC_REFRESH;
    }

    static unsigned char on_interrupt(EditLine* el, int) {
        of(el).interrupted_ = true;
        return CC_EOF;
    }

    // Ends the session on an empty line, without libedit's "^D" echo; elsewhere it deletes
    // the character under the cursor, as Emacs keys do.
    static unsigned char on_ctrl_d(EditLine* el, int) {
        const LineInfoW* info = libedit.el_wline(el);
        if (info->buffer == info->lastchar) {
            return CC_EOF;
        }
        if (info->cursor == info->lastchar) {
            return CC_NORM;
        }
        libedit.el_cursor(el, 1);
        libedit.el_deletestr(el, 1);
        return CC_REFRESH;
    }

    // Moves the terminal to a fresh line after a line that was given up.
    void end_screen_line() {
        std::fputc('\n', out_);
        std::fflush(out_);
    }

    // Declared before the editor so that the editor, which refers to them, goes first.
    std::unique_ptr<HistoryW, HistoryDeleter> history_;
    std::unique_ptr<HistoryW, HistoryDeleter> no_history_;  // what a question steps through
    std::unique_ptr<EditLine, EditLineDeleter> editor_;
    CompletionCycle cycle_;
    std::FILE* out_;
    TerminalModes terminal_;
    std::optional<HeldSignals> held_;  // while el_wgets runs
    std::wstring prompt_;
    bool interrupted_ = false;
    bool asking_ = false;    // a command's question is being read, not a prompt line
    bool too_long_ = false;  // the line grew past its bound
    PlainQuestions plain_questions_;
    Utf8Decoder utf8_;
    std::u32string typed_;  // decoded, not yet handed to libedit
};

}  // namespace

Result<std::unique_ptr<LineReader>> make_line_editor(const ReplHelper& helper, std::FILE* out) {
    auto editor = std::make_unique<LineEditor>(helper, out);
    TRY(editor->set_up());
    return editor;
}

}  // namespace tolvex
