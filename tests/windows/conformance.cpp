// Windows-side conformance driver: starts the program once per case through CreateProcessW
// with standard handles of its own, and compares every byte and the exit code.
// conformance.exe PROGRAM EXPECTED_DIR [LOAD_RUNS] [CASE...]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Where a case points one standard handle.
enum class Target {
	pipe,        // a pipe of its own, drained by the driver
	file,        // a file of its own
	shared_pipe, // one pipe for both output streams
	shared_file, // one file handle for both output streams
	append,      // both streams on one append handle, the file reused by every run of the case
	nul,         // the NUL device
	invalid,     // INVALID_HANDLE_VALUE
	null,        // a NULL handle
	broken,      // a pipe whose read end was closed before the start
	held,        // standard input only: a pipe the driver holds open and never writes
};

struct Case {
	const char *name;
	Target out, err, in;
	std::wstring args;
	bool empty_environment;
	int runs; // 0: as many as LOAD_RUNS says, 16 at a time

	// Not explicit: the table below lists its cases as braced initialisers.
	// cppcheck-suppress noExplicitConstructor
	Case(const char *name_, Target out_ = Target::pipe, Target err_ = Target::pipe, Target in_ = Target::nul,
	     std::wstring args_ = {}, bool empty_environment_ = false, int runs_ = 1)
	    : name(name_), out(out_), err(err_), in(in_), args(std::move(args_)),
	      empty_environment(empty_environment_), runs(runs_)
	{
	}
};

std::vector<Case> cases()
{
	std::wstring many;
	for (int i = 0; i < 1000; ++i)
		many += L" arg" + std::to_wstring(i);
	return {
		{"separate_pipes"},
		{"separate_files", Target::file, Target::file},
		{"shared_pipe", Target::shared_pipe, Target::shared_pipe},
		{"shared_file", Target::shared_file, Target::shared_file},
		{"appended_twice_to_one_file", Target::append, Target::append, Target::nul, L"", false, 2},
		{"stdout_nul", Target::nul},
		{"stdout_invalid_handle", Target::invalid},
		{"stdout_null_handle", Target::null},
		{"stdout_reader_gone", Target::broken},
		{"stderr_nul", Target::pipe, Target::nul},
		{"stderr_invalid_handle", Target::pipe, Target::invalid},
		{"stderr_null_handle", Target::pipe, Target::null},
		{"stderr_reader_gone", Target::pipe, Target::broken},
		{"both_nul", Target::nul, Target::nul},
		{"both_invalid_handles", Target::invalid, Target::invalid},
		{"both_null_handles", Target::null, Target::null},
		{"both_readers_gone", Target::broken, Target::broken},
		{"stdin_null_handle", Target::pipe, Target::pipe, Target::null},
		{"stdin_invalid_handle", Target::pipe, Target::pipe, Target::invalid},
		{"stdin_held_open_never_written", Target::pipe, Target::pipe, Target::held},
		{"many_arguments", Target::pipe, Target::pipe, Target::nul, many},
		{"arguments_with_odd_bytes", Target::pipe, Target::pipe, Target::nul,
		 L" \"\" \" \" - --help /? \"%s%n%x\" \x4E2D\x6587 \"a\\\"b\" \"$HOME `id` ;|&\" ^& \"a\tb\""},
		// Windows caps a whole command line at 32767 characters.
		{"very_long_argument", Target::pipe, Target::pipe, Target::nul, L" " + std::wstring(30000, L'x')},
		{"empty_environment", Target::pipe, Target::pipe, Target::nul, L"", true},
		{"load", Target::pipe, Target::pipe, Target::nul, L"", false, 0},
	};
}

// Handles become inheritable only while this is held, so that a child started by another
// thread of the load row never inherits a pipe end of this one and holds it open.
SRWLOCK starting = SRWLOCK_INIT;

// Win32 threads: MinGW's win32 thread model has no std::thread.
class Thread {
	std::function<void()> body_;
	HANDLE handle_ = nullptr;
	static DWORD WINAPI enter(void *self)
	{
		static_cast<Thread *>(self)->body_();
		return 0;
	}

public:
	bool start(std::function<void()> body)
	{
		body_ = std::move(body);
		handle_ = CreateThread(nullptr, 0, enter, this, 0, nullptr);
		return handle_ != nullptr;
	}
	void join()
	{
		if (handle_) {
			WaitForSingleObject(handle_, INFINITE);
			CloseHandle(handle_);
			handle_ = nullptr;
		}
	}
};

struct Expected {
	std::string out, err, shared;
};

std::string failure(const char *call)
{
	return std::string(call) + " failed, error " + std::to_string(GetLastError());
}

// Linux paths (as CTest passes them under Wine) are reached through Wine's Z: drive.
std::wstring windows_path(std::wstring wide)
{
	if (!wide.empty() && wide[0] == L'/') {
		wide = L"Z:" + wide;
		std::replace(wide.begin(), wide.end(), L'/', L'\\');
	}
	return wide;
}

// Everything until the end of a file or the closing of a pipe's last write end; false if
// reading stopped before that.
bool read_to_end(HANDLE handle, std::string &data)
{
	char buffer[4096];
	DWORD got = 0;
	while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
		if (got == 0)
			return true;
		data.append(buffer, got);
	}
	return GetLastError() == ERROR_BROKEN_PIPE;
}

std::string read_file(const std::wstring &path, std::vector<std::string> &problems)
{
	HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
	                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	std::string data;
	if (file == INVALID_HANDLE_VALUE) {
		problems.push_back(failure("CreateFileW"));
		return data;
	}
	if (!read_to_end(file, data))
		problems.push_back(failure("ReadFile"));
	CloseHandle(file);
	return data;
}

std::string hexdump(const std::string &data)
{
	if (data.empty())
		return "    (none)\n";
	std::string text;
	char byte[4];
	for (size_t i = 0; i < data.size(); ++i) {
		if (i % 16 == 0)
			text += "    ";
		std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
		text += byte;
		text += (i % 16 == 15 || i + 1 == data.size()) ? "\n" : " ";
	}
	return text;
}

void compare(std::vector<std::string> &problems, const char *what, const std::string &expected,
             const std::string &actual)
{
	if (expected == actual)
		return;
	problems.push_back(std::string(what) + ": expected " + std::to_string(expected.size()) + " bytes, got " +
	                   std::to_string(actual.size()) + "\n  expected:\n" + hexdump(expected) + "  actual:\n" +
	                   hexdump(actual));
}

bool inheritable(HANDLE handle)
{
	return SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

HANDLE open_file(const std::wstring &path, bool append)
{
	SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
	return CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                   &inherit, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads a pipe to its end on a thread of its own, so that neither stream can block the other.
struct Drain {
	HANDLE read = nullptr;
	std::string data;
	bool complete = false;
	Thread thread;
	bool start()
	{
		return thread.start([this] { complete = read_to_end(read, data); });
	}
	void finish()
	{
		thread.join();
		if (read)
			CloseHandle(read);
	}
};

// Wine's own failed starts, retried: Wine's loader, failing before the program runs, says so on
// standard error in its own words ("wine: failed to map the shared user data"), which the program
// never writes.
LONG wine_retries = 0;
const int wine_tries = 4;

bool wine_said(const std::string &said)
{
	return said.rfind("wine: ", 0) == 0 || said.find("\nwine: ") != std::string::npos;
}

struct Run {
	const Case &c;
	const std::wstring &program;
	const Expected &expected;
	std::wstring dir;
	int number;
	std::vector<std::string> problems;
	bool wine_failed = false;

	std::wstring path(const wchar_t *name) const { return dir + L"\\" + name; }

	// Records a failed call of the driver's own; the run then starts no program.
	bool ok(bool succeeded, const char *call)
	{
		if (!succeeded)
			problems.push_back("run " + std::to_string(number) + ": " + failure(call));
		return succeeded;
	}

	HANDLE opened(HANDLE handle, std::vector<HANDLE> &close)
	{
		if (!ok(handle != INVALID_HANDLE_VALUE, "CreateFileW"))
			return nullptr;
		close.push_back(handle);
		return handle;
	}

	// The child's handle for one stream; `close` collects what the driver closes after the start.
	HANDLE target(Target t, const wchar_t *name, HANDLE shared, Drain &drain, std::vector<HANDLE> &close)
	{
		SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
		HANDLE read = nullptr, write = nullptr;
		switch (t) {
		case Target::pipe:
		case Target::broken:
		case Target::held:
			if (!ok(CreatePipe(&read, &write, nullptr, 0), "CreatePipe"))
				return nullptr;
			if (t == Target::held) {
				close.push_back(read);
				drain.read = write; // held open, never written, closed after the child exits
				ok(inheritable(read), "SetHandleInformation");
				return read;
			}
			if (t == Target::broken) {
				CloseHandle(read);
			} else {
				drain.read = read;
				ok(drain.start(), "CreateThread");
			}
			close.push_back(write);
			ok(inheritable(write), "SetHandleInformation");
			return write;
		case Target::file:
			return opened(open_file(path(name), false), close);
		case Target::shared_pipe:
		case Target::shared_file:
		case Target::append:
			return shared;
		case Target::nul:
			return opened(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
			                          &inherit, OPEN_EXISTING, 0, nullptr),
			              close);
		case Target::invalid:
			return INVALID_HANDLE_VALUE;
		case Target::null:
			return nullptr;
		}
		return nullptr;
	}

	void go(DWORD timeout_ms)
	{
		AcquireSRWLockExclusive(&starting);
		std::vector<HANDLE> close;
		Drain out, err, shared_drain, in;
		HANDLE shared = nullptr;
		if (c.out == Target::shared_pipe) {
			HANDLE read = nullptr;
			if (ok(CreatePipe(&read, &shared, nullptr, 0), "CreatePipe")) {
				close.push_back(shared);
				ok(inheritable(shared), "SetHandleInformation");
				shared_drain.read = read;
				ok(shared_drain.start(), "CreateThread");
			}
		} else if (c.out == Target::shared_file || c.out == Target::append) {
			shared = opened(open_file(path(L"shared"), c.out == Target::append), close);
		}

		STARTUPINFOW start{};
		start.cb = sizeof start;
		start.dwFlags = STARTF_USESTDHANDLES;
		start.hStdInput = target(c.in, L"stdin", nullptr, in, close);
		start.hStdOutput = target(c.out, L"stdout", shared, out, close);
		start.hStdError = target(c.err, L"stderr", shared, err, close);

		std::wstring command = L"\"" + program + L"\"" + c.args;
		wchar_t empty_environment[] = {0, 0};
		PROCESS_INFORMATION child{};
		DWORD code = 0;
		bool started = problems.empty() &&
		               ok(CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE,
		                                 CREATE_UNICODE_ENVIRONMENT,
		                                 c.empty_environment ? empty_environment : nullptr, nullptr, &start,
		                                 &child),
		                  "CreateProcessW");
		for (HANDLE h : close)
			CloseHandle(h);
		ReleaseSRWLockExclusive(&starting);
		if (started) {
			DWORD waited = WaitForSingleObject(child.hProcess, timeout_ms);
			if (waited == WAIT_TIMEOUT) {
				TerminateProcess(child.hProcess, 1);
				WaitForSingleObject(child.hProcess, INFINITE);
				problems.push_back("run " + std::to_string(number) + ": still running after " +
				                   std::to_string(timeout_ms / 1000) + "s");
			}
			if (ok(waited != WAIT_FAILED, "WaitForSingleObject") &&
			    ok(GetExitCodeProcess(child.hProcess, &code), "GetExitCodeProcess") && code != 0)
				problems.push_back("run " + std::to_string(number) + ": exit code " + std::to_string(code) +
				                   ", expected 0");
			CloseHandle(child.hThread);
			CloseHandle(child.hProcess);
		}
		if (in.read)
			CloseHandle(in.read);
		in.read = nullptr;
		out.finish();
		err.finish();
		shared_drain.finish();
		for (Drain *drain : {&out, &err, &shared_drain})
			if (drain->read && !drain->complete)
				ok(false, "ReadFile");
		const std::string &said = c.err == Target::pipe ? err.data : c.out == Target::shared_pipe ? shared_drain.data : "";
		if (started && code != 0 && wine_said(said)) {
			wine_failed = true;
			return;
		}

		if (c.out == Target::pipe)
			compare(problems, "stdout", expected.out, out.data);
		if (c.err == Target::pipe)
			compare(problems, "stderr", expected.err, err.data);
		if (c.out == Target::shared_pipe)
			compare(problems, "shared pipe", expected.shared, shared_drain.data);
		if (c.out == Target::file)
			compare(problems, "stdout file", expected.out, read_file(path(L"stdout"), problems));
		if (c.err == Target::file)
			compare(problems, "stderr file", expected.err, read_file(path(L"stderr"), problems));
		if (c.out == Target::shared_file)
			compare(problems, "shared file", expected.shared, read_file(path(L"shared"), problems));
	}
};

std::wstring wide(const char *ascii)
{
	return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

std::wstring temporary_directory(const std::wstring &under, const std::wstring &name,
                                 std::vector<std::string> &problems)
{
	std::wstring dir = under + L"\\" + name;
	if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
		problems.push_back(failure("CreateDirectoryW"));
	return dir;
}

// One run, started again where Wine itself failed to start it.
std::vector<std::string> run_once(const Case &c, const std::wstring &program, const Expected &expected,
                                  const std::wstring &dir, int number)
{
	for (int tries = 1;; ++tries) {
		Run run{c, program, expected, dir, number, {}};
		run.go(60000);
		if (!run.wine_failed)
			return run.problems;
		InterlockedIncrement(&wine_retries);
		if (tries == wine_tries)
			return {"run " + std::to_string(number) + ": Wine failed to start it " + std::to_string(tries) +
			        " times"};
	}
}

std::vector<std::string> run_case(const Case &c, const std::wstring &program, const Expected &expected,
                                  int load_runs, const std::wstring &work)
{
	std::vector<std::string> problems;
	std::wstring dir = temporary_directory(work, wide(c.name), problems);
	int runs = c.runs ? c.runs : load_runs;
	if (c.runs) {
		for (int i = 0; i < runs; ++i) {
			std::wstring run_dir = c.out == Target::append ? dir : temporary_directory(dir, std::to_wstring(i), problems);
			auto found = run_once(c, program, expected, run_dir, i);
			problems.insert(problems.end(), found.begin(), found.end());
		}
	} else {
		LONG next = -1;
		std::vector<std::vector<std::string>> found(16);
		std::vector<Thread> workers(found.size());
		for (size_t w = 0; w < workers.size(); ++w)
			if (!workers[w].start([&, w] {
				    for (LONG i; (i = InterlockedIncrement(&next)) < runs;) {
					    auto mine = run_once(c, program, expected, dir, static_cast<int>(i));
					    found[w].insert(found[w].end(), mine.begin(), mine.end());
				    }
			    }))
				problems.push_back(failure("CreateThread"));
		for (auto &w : workers)
			w.join();
		for (auto &mine : found)
			problems.insert(problems.end(), mine.begin(), mine.end());
	}
	if (c.out == Target::append) {
		std::string twice;
		for (int i = 0; i < runs; ++i)
			twice += expected.shared;
		compare(problems, "file after 2 runs", twice, read_file(dir + L"\\shared", problems));
	}
	return problems;
}

} // namespace

// Wide arguments, so that paths in any script reach the driver whole (MinGW links it with -municode).
// cppcheck-suppress unusedFunction
int wmain(int argc, wchar_t **argv)
{
	if (argc < 3) {
		std::fprintf(stderr, "usage: conformance PROGRAM EXPECTED_DIR [LOAD_RUNS] [CASE...]\n");
		return 2;
	}
	std::wstring program = windows_path(argv[1]);
	std::wstring fixtures = windows_path(argv[2]);
	int load_runs = 500;
	if (argc > 3) {
		wchar_t *end = nullptr;
		long parsed = std::wcstol(argv[3], &end, 10);
		if (end == argv[3] || *end != L'\0' || parsed < 1 || parsed > 1000000) {
			std::fprintf(stderr, "conformance: LOAD_RUNS is a count from 1 to 1000000, not %ls\n", argv[3]);
			return 2;
		}
		load_runs = static_cast<int>(parsed);
	}
	std::vector<std::wstring> wanted(argv + (argc > 3 ? 4 : 3), argv + argc);
	const std::vector<Case> all = cases();
	auto unknown = std::find_if(wanted.begin(), wanted.end(), [&](const std::wstring &name) {
		return std::none_of(all.begin(), all.end(), [&](const Case &c) { return wide(c.name) == name; });
	});
	if (unknown != wanted.end()) {
		std::fprintf(stderr, "conformance: no case %ls\n", unknown->c_str());
		return 2;
	}
	std::vector<std::string> set_up;
	Expected expected{read_file(fixtures + L"\\stdout-crlf.bin", set_up),
	                  read_file(fixtures + L"\\stderr-crlf.bin", set_up),
	                  read_file(fixtures + L"\\shared-crlf.bin", set_up)};
	wchar_t temp[MAX_PATH + 1];
	if (!GetTempPathW(MAX_PATH + 1, temp))
		set_up.push_back(failure("GetTempPathW"));
	std::wstring work = temporary_directory(temp, L"GalvorenThimbrax-conformance-" + std::to_wstring(GetCurrentProcessId()), set_up);
	if (!set_up.empty()) {
		std::fprintf(stderr, "conformance: %s (expected bytes in %ls, work in %ls)\n", set_up.front().c_str(),
		             fixtures.c_str(), work.c_str());
		return 2;
	}

	int failed = 0, ran = 0;
	for (const Case &c : all) {
		if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), wide(c.name)) == wanted.end())
			continue;
		++ran;
		auto problems = run_case(c, program, expected, load_runs, work);
		std::printf("%s %s\n", problems.empty() ? "ok  " : "FAIL", c.name);
		for (size_t i = 0; i < problems.size() && i < 5; ++i)
			std::printf("  %s\n", problems[i].c_str());
		if (problems.size() > 5)
			std::printf("  ... and %zu more\n", problems.size() - 5);
		failed += !problems.empty();
	}
	std::error_code error;
	std::filesystem::remove_all(work, error);
	if (error) {
		std::printf("FAIL could not remove %ls: %s\n", work.c_str(), error.message().c_str());
		++failed;
	}
	std::printf("Wine's own failed starts, retried: %ld\n", wine_retries);
	std::printf("%d passed, %d failed\n", ran - failed, failed);
	return failed || ran == 0 ? 1 : 0;
}
