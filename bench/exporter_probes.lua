-- wrk script of the exporter benchmarks (exporter_bench, probe_cost_bench,
-- waiting_probes_bench): every request probes the next device
-- of a fleet on consecutive loopback addresses, each thread starting at its
-- own share of the fleet, and every response is checked: status 200 and a
-- successful probe. At the end it prints "result NAME VALUE" lines.
--
-- Environment: PROBE_FIRST (the first device's address as a number, e.g.
-- 127.8.0.1 = 2131230721), PROBE_DEVICES (the fleet's size), PROBE_MODULE
-- (default "default"), PROBE_THREADS (wrk's threads, default 2),
-- PROBE_PORT (appended to each target as ":PORT" when set), PROBE_SUCCESS
-- (the metric that must be 1, default "pexu_probe_success").

local first = tonumber(os.getenv("PROBE_FIRST"))
local devices = tonumber(os.getenv("PROBE_DEVICES"))
local module = os.getenv("PROBE_MODULE") or "default"
local thread_count = tonumber(os.getenv("PROBE_THREADS") or "2")
local port = os.getenv("PROBE_PORT")
local success_line = (os.getenv("PROBE_SUCCESS") or "pexu_probe_success") .. " 1\n"
local threads = {}

-- Each thread gets its number before it starts.
function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  next_device = id * math.floor(devices / thread_count) % devices
  failed = 0
  failures_shown = 0
end

local function address(n)
  local a = first + n
  return string.format("%d.%d.%d.%d", math.floor(a / 16777216) % 256,
                       math.floor(a / 65536) % 256, math.floor(a / 256) % 256, a % 256)
end

function request()
  local target = address(next_device)
  if port then target = target .. ":" .. port end
  next_device = (next_device + 1) % devices
  return wrk.format("GET", "/probe?target=" .. target .. "&module=" .. module)
end

function response(status, headers, body)
  local success = body:find("\n" .. success_line, 1, true) or
                  body:sub(1, #success_line) == success_line
  if status ~= 200 or not success then
    failed = failed + 1
    if failures_shown < 3 then
      failures_shown = failures_shown + 1
      io.stderr:write("failed probe, status " .. status .. ":\n" .. body:sub(1, 400) .. "\n")
    end
  end
end

function done(summary, latency, requests)
  local failed_probes = 0
  for _, thread in ipairs(threads) do
    failed_probes = failed_probes + thread:get("failed")
  end
  local errors = summary.errors
  io.write(string.format("result probes %d\n", summary.requests))
  io.write(string.format("result failed %d\n", failed_probes))
  io.write(string.format("result socket_errors %d\n",
                         errors.connect + errors.read + errors.write + errors.timeout))
  io.write(string.format("result seconds %.3f\n", summary.duration / 1e6))
  io.write(string.format("result p50_ms %.3f\n", latency:percentile(50) / 1000))
  io.write(string.format("result p99_ms %.3f\n", latency:percentile(99) / 1000))
  io.write(string.format("result max_ms %.3f\n", latency.max / 1000))
end
