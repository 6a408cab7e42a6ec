-- Opens a model file in headless Neovim with tavrik as its language server,
-- waits for the published diagnostics to settle and prints one line per
-- diagnostic: "code line:column message" (line and byte column from 1),
-- sorted. Then it asks for a rename of the column at line 16, column 5,
-- and prints the documents the edit changes. Runs on Neovim 0.7 and later: the client is started
-- with start_client and attached to the buffer by hand.
-- Environment: TAVRIK_NVIM_SERVER (the tavrik binary), TAVRIK_NVIM_ROOT (the
-- workspace folder), TAVRIK_NVIM_FILE (the file to open, in that folder).
local server = os.getenv("TAVRIK_NVIM_SERVER")
local root = os.getenv("TAVRIK_NVIM_ROOT")
local file = os.getenv("TAVRIK_NVIM_FILE")

local function finish(status, text)
  if text then io.stdout:write(text) end
  io.stdout:flush()
  vim.cmd((status == 0 and "qall!" or "cquit! " .. status))
end

if not (server and root and file) then
  finish(2, "missing TAVRIK_NVIM_SERVER, TAVRIK_NVIM_ROOT or TAVRIK_NVIM_FILE\n")
  return
end

-- The client is attached by hand, so no file-type plugin is needed; they
-- would probe for a Python provider, which is slow and varies by machine.
vim.g.loaded_python3_provider = 0
vim.g.loaded_python_provider = 0
vim.cmd("filetype off")
vim.cmd("edit " .. vim.fn.fnameescape(root .. "/" .. file))
local buffer = vim.api.nvim_get_current_buf()

local published = 0
local last_publish = 0
local default_handler = vim.lsp.handlers["textDocument/publishDiagnostics"]
local client_id = vim.lsp.start_client({
  name = "tavrik",
  cmd = { server, "lsp" },
  root_dir = root,
  handlers = {
    ["textDocument/publishDiagnostics"] = function(err, result, ctx, config)
      if result and vim.uri_to_bufnr(result.uri) == buffer then
        published = published + 1
        last_publish = vim.loop.now()
      end
      return default_handler(err, result, ctx, config)
    end,
  },
})
if not client_id then
  finish(3, "the language server did not start\n")
  return
end
vim.lsp.buf_attach_client(buffer, client_id)

-- Settled: something was published for the buffer, it holds diagnostics,
-- and nothing new has come for a second (the workspace pass runs once
-- more after the buffer's own analysis).
local settled = vim.wait(20000, function()
  return published > 0 and #vim.diagnostic.get(buffer) > 0 and vim.loop.now() - last_publish > 1000
end, 50)
if not settled then
  finish(4, "no diagnostics arrived\n")
  return
end

local lines = {}
for _, d in ipairs(vim.diagnostic.get(buffer)) do
  local code = d.code
  if code == nil and d.user_data and d.user_data.lsp then code = d.user_data.lsp.code end
  table.insert(lines, string.format("%s %d:%d %s", tostring(code), d.lnum + 1, d.col + 1, d.message))
end
table.sort(lines)

-- One line per document an edit changes: "LABEL PATH EDITS", PATH relative
-- to the root, and "as opened" when the edit names the document by the URI
-- the buffer was opened under.
local function describe_edit(label, edit)
  local out = {}
  for uri, edits in pairs((edit and edit.changes) or {}) do
    local path = vim.uri_to_fname(uri):sub(#root + 2)
    local spelled = uri == vim.uri_from_bufnr(buffer) and " as opened" or ""
    table.insert(out, string.format("%s %s %d%s", label, path, #edits, spelled))
  end
  if #out == 0 then table.insert(out, label .. " none") end
  table.sort(out)
  return out
end

local function request(method, params)
  local answers = vim.lsp.buf_request_sync(buffer, method, params, 10000) or {}
  local answer = answers[client_id]
  return answer and answer.result
end

local document = { uri = vim.uri_from_bufnr(buffer) }
local renamed = request("textDocument/rename",
  { textDocument = document, position = { line = 15, character = 4 }, newName = "uid" })
vim.list_extend(lines, describe_edit("rename", renamed))

vim.lsp.stop_client(client_id)
vim.wait(5000, function() return vim.lsp.get_client_by_id(client_id) == nil end, 50)
finish(0, table.concat(lines, "\n") .. "\n")
