-- zarvo god mode, a Lua module for No Quarter 1.2.7.
--
-- zarvo writes this file into the mod's folder and lists it in lua_modules;
-- the game loads it anew at every map. It talks with zarvo through cvars:
--   zarvo_gods        GUIDs of the gods, upper case, joined by blanks (zarvo's)
--   zarvo_god_loaded  the sv_serverid of the map this module runs on (ours)
--   zarvo_godded      gods given their powers, kept across map loads (ours)
--   zarvo_god_here    gods announced, kept across map loads (ours)
-- and through the server console command "zarvo_unstuck <slot>".
--
-- Gods are invulnerable, never out of ammunition or stamina and at the top
-- of every skill while they play; a god who is stuck can be put back at
-- the last spawn point of the slot. Nothing a player types is ever run:
-- names go only into quoted chat lines and console prints, cleaned first.

local CON_DISCONNECTED = 0
local CON_CONNECTED = 2
local TEAM_AXIS = 1
local TEAM_ALLIES = 2

local PW_INVULNERABLE = 1
local PW_NOFATIGUE = 4
local PW_ADRENALINE = 11

local LOOK_EVERY = 200         -- ms of game time between two looks at the slots
local POWER_FOR = 3600000      -- a timed powerup is set to end this far ahead
local POWER_RENEW = 1800000    -- once less than this is left
local STAMINA = 1000000        -- quantity of the no-fatigue powerup
local FORGET_AFTER = 5000      -- ms after the first frame before leavers are forgotten
local NEAR = 48                -- units on each axis that count as standing on a spot
local MAX_SLOTS = 64

-- The skills in the game's order, by the cvar of their thresholds.
local SKILL_CVARS = {
  "skill_battleSense", "skill_engineer", "skill_medic", "skill_fieldops",
  "skill_lightWeapons", "skill_soldier", "skill_covertops",
}

-- This map's memory: it starts empty at every map load.
local first_frame = nil  -- game time of the first frame
local last_look = nil    -- game time of the last look
local spawns = {}        -- slot -> {x, y, z} of its last spawn
local fullest = {}       -- slot -> weapon -> {clip =, ammo =} fullest seen

local function cvar(name)
  return et.trap_Cvar_Get(name) or ""
end

-- The words of a text as a set.
local function wordSet(text)
  local set = {}
  for word in string.gmatch(text, "%S+") do
    set[word] = true
  end
  return set
end

-- The words of a set, sorted and joined by blanks.
local function joined(set)
  local list = {}
  for word in pairs(set) do
    list[#list + 1] = word
  end
  table.sort(list)
  return table.concat(list, " ")
end

local function slotCount()
  local n = tonumber(cvar("sv_maxclients")) or MAX_SLOTS
  if n > MAX_SLOTS then return MAX_SLOTS end
  if n < 0 then return 0 end
  return math.floor(n)
end

local function connected(slot)
  return et.gentity_get(slot, "pers.connected") == CON_CONNECTED
end

-- In a team and alive: the only players whose own state may be written
-- (the game copies a followed player's state over a spectator's).
local function playing(slot)
  local team = et.gentity_get(slot, "sess.sessionTeam")
  local health = et.gentity_get(slot, "health") or 0
  return (team == TEAM_AXIS or team == TEAM_ALLIES) and health > 0
end

local function guidOf(slot)
  local info = et.trap_GetUserinfo(slot) or ""
  return string.upper(et.Info_ValueForKey(info, "cl_guid") or "")
end

local function gods()
  return wordSet(string.upper(cvar("zarvo_gods")))
end

local function isGod(slot, god_set)
  local guid = guidOf(slot)
  return guid ~= "" and god_set[guid] == true
end

-- A player's name fit for a quoted chat line and a console line: no
-- double quote and no control character (a line feed would forge a line).
local function shownName(slot)
  local name = et.gentity_get(slot, "pers.netname") or ""
  return (string.gsub(name, "[%c\"]", ""))
end

local function announce(slot)
  local name = shownName(slot)
  et.trap_SendServerCommand(-1, "chat \"^3God ^7" .. name .. "^3 is in game!\"")
  et.G_Print("zarvo: god " .. name .. " is in game\n")
end

-- The top level of a skill: the number of non-negative thresholds in its
-- cvar, 4 when there are none.
local function topLevel(name)
  local count = 0
  for word in string.gmatch(cvar(name), "%S+") do
    local threshold = tonumber(word)
    if threshold ~= nil and threshold >= 0 then count = count + 1 end
  end
  if count == 0 then return 4 end
  return count
end

local function topLevels()
  local tops = {}
  for skill = 0, #SKILL_CVARS - 1 do
    tops[skill] = topLevel(SKILL_CVARS[skill + 1])
  end
  return tops
end

-- Puts every skill of the slot at its top level; the user info is
-- refreshed when a level changed. The XP is left as it is.
local function topSkills(slot, tops)
  local changed = false
  for skill = 0, #SKILL_CVARS - 1 do
    if et.gentity_get(slot, "sess.skill", skill) ~= tops[skill] then
      et.gentity_set(slot, "sess.skill", skill, tops[skill])
      changed = true
    end
  end
  if changed then et.ClientUserinfoChanged(slot) end
end

-- Keeps the array field's entry at the fullest value seen; returns the new
-- fullest value.
local function refill(slot, field, weapon, best)
  local now = et.gentity_get(slot, field, weapon) or 0
  if now < best then
    et.gentity_set(slot, field, weapon, best)
    return best
  end
  return now
end

-- Powerups and ammunition of a god who plays.
local function keepPowers(slot, time)
  for _, powerup in ipairs({PW_INVULNERABLE, PW_ADRENALINE}) do
    local ends = et.gentity_get(slot, "ps.powerups", powerup) or 0
    if ends - time < POWER_RENEW then
      et.gentity_set(slot, "ps.powerups", powerup, time + POWER_FOR)
    end
  end
  if et.gentity_get(slot, "ps.powerups", PW_NOFATIGUE) ~= STAMINA then
    et.gentity_set(slot, "ps.powerups", PW_NOFATIGUE, STAMINA)
  end
  local weapon = et.gentity_get(slot, "s.weapon") or 0
  if weapon <= 0 then return end
  fullest[slot] = fullest[slot] or {}
  local seen = fullest[slot][weapon] or {clip = 0, ammo = 0}
  seen.clip = refill(slot, "ps.ammoclip", weapon, seen.clip)
  seen.ammo = refill(slot, "ps.ammo", weapon, seen.ammo)
  fullest[slot][weapon] = seen
end

-- Takes the powers of a player who is no longer a god: the powerups (while
-- playing) and the skill levels beyond what the XP earns.
local function dropPowers(slot)
  if playing(slot) then
    for _, powerup in ipairs({PW_INVULNERABLE, PW_NOFATIGUE, PW_ADRENALINE}) do
      et.gentity_set(slot, "ps.powerups", powerup, 0)
    end
  end
  for skill = 0, #SKILL_CVARS - 1 do
    local xp = et.gentity_get(slot, "sess.skillpoints", skill) or 0
    et.G_XP_Set(slot, xp, skill, 0)
  end
  et.ClientUserinfoChanged(slot)
  fullest[slot] = nil
end

-- One look at every slot.
local function look(time)
  local server_id = cvar("sv_serverid")
  if cvar("zarvo_god_loaded") ~= server_id then
    et.trap_Cvar_Set("zarvo_god_loaded", server_id)
  end
  local god_set = gods()
  local godded_before = joined(wordSet(cvar("zarvo_godded")))
  local here_before = joined(wordSet(cvar("zarvo_god_here")))
  local godded = wordSet(godded_before)
  local here = wordSet(here_before)
  local present = {}
  local tops = nil
  for slot = 0, slotCount() - 1 do
    local state = et.gentity_get(slot, "pers.connected")
    local guid = ""
    if state ~= nil and state ~= CON_DISCONNECTED then guid = guidOf(slot) end
    if guid ~= "" then present[guid] = true end
    if guid ~= "" and state == CON_CONNECTED then
      if god_set[guid] then
        if not here[guid] then
          announce(slot)
          here[guid] = true
        end
        if playing(slot) then keepPowers(slot, time) end
        tops = tops or topLevels()
        topSkills(slot, tops)
        godded[guid] = true
      elseif godded[guid] then
        dropPowers(slot)
        godded[guid] = nil
      end
    end
  end
  if time - first_frame >= FORGET_AFTER then
    for guid in pairs(here) do
      if not present[guid] then here[guid] = nil end
    end
  end
  local godded_now = joined(godded)
  if godded_now ~= godded_before then et.trap_Cvar_Set("zarvo_godded", godded_now) end
  local here_now = joined(here)
  if here_now ~= here_before then et.trap_Cvar_Set("zarvo_god_here", here_now) end
end

-- Puts the god in `slot` back at the slot's last spawn. Returns nil when
-- done, else why not.
local function unstuck(slot)
  if slot == nil or slot < 0 or slot >= slotCount() or not connected(slot) then
    return "no such player in the game"
  end
  if not isGod(slot, gods()) then return "not a god" end
  if not playing(slot) then return "not playing: in a team and alive" end
  local spot = spawns[slot]
  if spot == nil then return "no spawn seen on this map yet" end
  for other = 0, slotCount() - 1 do
    if other ~= slot and connected(other) and playing(other) then
      local at = et.gentity_get(other, "ps.origin")
      if type(at) == "table" and math.abs(at[1] - spot[1]) <= NEAR and
          math.abs(at[2] - spot[2]) <= NEAR and math.abs(at[3] - spot[3]) <= NEAR then
        return "someone stands on the spawn: try again"
      end
    end
  end
  et.gentity_set(slot, "ps.origin", {spot[1], spot[2], spot[3]})
  return nil
end

-- A slot number written in decimal digits only, else nil.
local function slotArgument(text)
  if text == nil or not string.find(text, "^%d+$") then return nil end
  return tonumber(text)
end

function et_InitGame(level_time, random_seed, restart)
  et.RegisterModname("zarvo god mode")
end

function et_RunFrame(level_time)
  if first_frame == nil then first_frame = level_time end
  if last_look ~= nil and level_time - last_look < LOOK_EVERY then return end
  last_look = level_time
  look(level_time)
end

function et_ClientSpawn(slot, revived)
  if revived == 1 or revived == true then return end
  local team = et.gentity_get(slot, "sess.sessionTeam")
  if team ~= TEAM_AXIS and team ~= TEAM_ALLIES then return end
  local at = et.gentity_get(slot, "ps.origin")
  if type(at) == "table" then spawns[slot] = {at[1], at[2], at[3]} end
end

function et_ClientDisconnect(slot)
  spawns[slot] = nil
  fullest[slot] = nil
end

-- A god's own "unstuck"; anyone else's is left to the game.
function et_ClientCommand(slot, command)
  if string.lower(et.trap_Argv(0) or "") ~= "unstuck" then return 0 end
  if not connected(slot) or not isGod(slot, gods()) then return 0 end
  local refusal = unstuck(slot)
  if refusal ~= nil then
    et.trap_SendServerCommand(slot, "print \"unstuck: " .. refusal .. "\n\"")
  end
  return 1
end

-- "zarvo_unstuck <slot>" from zarvo, over the remote console.
function et_ConsoleCommand(command)
  if string.lower(et.trap_Argv(0) or "") ~= "zarvo_unstuck" then return 0 end
  local refusal = unstuck(slotArgument(et.trap_Argv(1)))
  if refusal ~= nil then
    et.G_Print("zarvo_unstuck: " .. refusal .. "\n")
  else
    et.G_Print("zarvo: unstuck\n")
  end
  return 1
end
