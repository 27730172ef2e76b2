-- A call profiler switched by the environment variable KXVM_PROFILE:
--   "trace"      start() prints every call of a function of a .lua file
--   "perf:call"  start() counts and times calls, stop() prints them
--   "perf:tag"   enter(name, ...) and leave(name, ...) time sections, stop()
--                prints them
-- Times come from os.clock; stop() lists by total time down to the first
-- entry under 1 %.
local M = {}

local mode_value
local cached = false

function M.mode()
    if not cached then
        mode_value = os.getenv("KXVM_PROFILE")
        cached = true
    end
    return mode_value
end

function M.set_mode(mode)
    mode_value = mode
    cached = true
end

local modes = { trace = true, ["perf:call"] = true, ["perf:tag"] = true }

function M.enabled()
    return modes[M.mode()] == true
end

local stats = {}  -- title -> {time, calls}
local stack = {}  -- open calls: {title, start}
local tags = {}   -- title -> start of the open section

local function title_of(info)
    return string.format("%s %s:%d", info.name or "?", info.short_src, info.linedefined)
end

local function account(title, seconds)
    local s = stats[title]
    if not s then
        s = { time = 0, calls = 0 }
        stats[title] = s
    end
    s.time = s.time + seconds
    s.calls = s.calls + 1
end

local function close_call()
    local top = table.remove(stack)
    if top then account(top.title, os.clock() - top.start) end
end

local own_source = debug.getinfo(1, "S").source

local function trace_hook()
    local info = debug.getinfo(2, "nS")
    if info and info.source:sub(-4) == ".lua" and info.source ~= own_source then
        print(string.format("%-30s: %s: %s", tostring(info.name), info.source, info.linedefined))
    end
end

local function perf_hook(event)
    if event == "return" then
        close_call()
        return
    end
    if event == "tail call" then close_call() end
    local info = debug.getinfo(2, "nS")
    if info and info.what ~= "C" then
        stack[#stack + 1] = { title = title_of(info), start = os.clock() }
    else
        stack[#stack + 1] = { title = "[C] " .. tostring(info and info.name), start = os.clock() }
    end
end

function M.start()
    local mode = M.mode()
    stats, stack, tags = {}, {}, {}
    if mode == "trace" then
        debug.sethook(trace_hook, "c")
    elseif mode == "perf:call" then
        debug.sethook(perf_hook, "cr")
    end
end

local function tag_title(name, ...)
    local parts = { tostring(name) }
    for i = 1, select("#", ...) do parts[#parts + 1] = tostring(select(i, ...)) end
    return table.concat(parts, " ")
end

function M.enter(name, ...)
    if M.mode() ~= "perf:tag" then return end
    tags[tag_title(name, ...)] = os.clock()
end

function M.leave(name, ...)
    if M.mode() ~= "perf:tag" then return end
    local title = tag_title(name, ...)
    local start = tags[title]
    if start then
        tags[title] = nil
        account(title, os.clock() - start)
    end
end

-- Ends profiling and prints "time, share %, calls, title" per entry.
function M.stop()
    local mode = M.mode()
    if mode == "trace" or mode == "perf:call" then debug.sethook() end
    if mode ~= "perf:call" and mode ~= "perf:tag" then return end
    local rows, total = {}, 0
    for title, s in pairs(stats) do
        rows[#rows + 1] = { title = title, time = s.time, calls = s.calls }
        total = total + s.time
    end
    table.sort(rows, function(a, b)
        if a.time ~= b.time then return a.time > b.time end
        return a.title < b.title
    end)
    for _, r in ipairs(rows) do
        local share = total > 0 and r.time * 100 / total or 0
        print(string.format("%6.3f, %6.2f%%, %7d, %s", r.time, share, r.calls, r.title))
        if share < 1 then break end
    end
end

return M
