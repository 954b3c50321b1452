-- Opens a schema in headless Neovim with brintdb-lsp attached, waits for
-- its diagnostics, asks for a hover, and writes what it saw as JSON.
-- Environment: BRINTDB_LSP_COMMAND (the server's command line),
-- BRINTDB_NVIM_SCHEMA (the file to open), BRINTDB_NVIM_OUT (the report),
-- BRINTDB_NVIM_HOVER ("line,character" of the hover, 0-based).
local report = { log = {} }
local function finish()
  local file = io.open(os.getenv("BRINTDB_NVIM_OUT"), "w")
  file:write(vim.fn.json_encode(report))
  file:close()
  vim.cmd("qall!")
end

local ok, err = pcall(function()
  vim.cmd("edit " .. vim.fn.fnameescape(os.getenv("BRINTDB_NVIM_SCHEMA")))
  local buf = vim.api.nvim_get_current_buf()
  local published = nil
  local client_id = vim.lsp.start_client({
    name = "brintdb",
    cmd = vim.split(os.getenv("BRINTDB_LSP_COMMAND"), " ", { trimempty = true }),
    root_dir = vim.fn.fnamemodify(os.getenv("BRINTDB_NVIM_SCHEMA"), ":h"),
    handlers = {
      ["textDocument/publishDiagnostics"] = function(err, result, ctx, config)
        published = result
        vim.lsp.diagnostic.on_publish_diagnostics(err, result, ctx, config)
      end,
      ["window/logMessage"] = function(_, result)
        table.insert(report.log, result.message)
      end,
    },
  })
  report.attached = vim.lsp.buf_attach_client(buf, client_id)
  report.diagnostics_arrived = vim.wait(20000, function() return published ~= nil end, 20)
  report.published = published
  report.shown = #vim.diagnostic.get(buf)

  local client = vim.lsp.get_client_by_id(client_id)
  report.offset_encoding = client.offset_encoding
  local line, character = os.getenv("BRINTDB_NVIM_HOVER"):match("(%d+),(%d+)")
  local answer = client.request_sync("textDocument/hover", {
    textDocument = { uri = vim.uri_from_bufnr(buf) },
    position = { line = tonumber(line), character = tonumber(character) },
  }, 20000, buf)
  report.hover = answer and answer.result or vim.NIL
  client.stop()
  vim.wait(5000, function() return client.is_stopped() end, 20)
end)
if not ok then report.error = tostring(err) end
finish()
