-- Timers on the monotonic millisecond clock (os.mclock), run by update(),
-- and functions run in pooled coroutines (async) that can sleep.
--   timeout(seconds, fn) -> record {timeout, expiretime, fn}
--   remove(record), update(), sleep(seconds) inside a coroutine,
--   async(fn) -> what the coroutine yielded, or the coroutine
local M = {}

local timers = {}  -- records not yet due, in the order they were added
local added = 0

local function arm(rec)
    added = added + 1
    rec.expiretime = os.mclock() + rec.timeout * 1000
    rec.order = added
    timers[#timers + 1] = rec
    return rec
end

function M.timeout(seconds, fn)
    return arm({ timeout = seconds, fn = fn })
end

function M.remove(rec)
    rec.removed = true
end

local function by_due_time(a, b)
    if a.expiretime ~= b.expiretime then return a.expiretime < b.expiretime end
    return a.order < b.order
end

-- Runs every due timer by due time; one whose function fails is logged
-- and armed again with its timeout.
function M.update()
    local now = os.mclock()
    local due, waiting = {}, {}
    for _, rec in ipairs(timers) do
        if rec.expiretime <= now then due[#due + 1] = rec else waiting[#waiting + 1] = rec end
    end
    timers = waiting
    table.sort(due, by_due_time)
    for _, rec in ipairs(due) do
        if not rec.removed then
            local ok, err = xpcall(rec.fn, debug.traceback)
            if not ok then
                if log_error then log_error("timer error: %s", err) end
                arm(rec)
            end
        end
    end
end

function M.sleep(seconds)
    local co = coroutine.running()
    M.timeout(seconds, function()
        local ok, err = coroutine.resume(co)
        if not ok then error(debug.traceback(co, err), 0) end
    end)
    coroutine.yield()
end

-- Idle coroutines, each parked at the end of its last function.
local idle = setmetatable({}, { __mode = "k" })

local function worker(fn)
    while true do
        fn()
        local self = coroutine.running()
        idle[self] = true
        fn = coroutine.yield(self)
    end
end

function M.async(fn)
    local co = next(idle)
    if co then
        idle[co] = nil
    else
        co = coroutine.create(worker)
    end
    local ok, result = coroutine.resume(co, fn)
    if not ok then error(debug.traceback(co, result), 0) end
    if result == nil then return co end
    return result
end

return M
