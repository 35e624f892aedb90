// Example game mode: two teams spawn in Portland next to a few cars, armed
// with a pistol, everybody is greeted, joins and departures are announced,
// /heal restores health and armour, /fix and /lock repair and lock the cars,
// and /help lists the commands.

local INFO = Colour(128, 192, 255);
local WARN = Colour(255, 160, 40);

// model, x, y, z, angle, colour 1, colour 2
local CARS = [
  [105, 1146.0, -680.0, 14.8, 200.0, -1, -1],  // Cheetah
  [101, 1140.0, -684.0, 14.8, 200.0, -1, -1],  // Infernus
  [116, 1044.0, -756.0, 14.8, 90.0, -1, -1],   // Police
  [95, 1044.0, -764.0, 14.8, 90.0, -1, -1],    // Sentinel
];

local COMMANDS = [
  "/help - this list",
  "/cars - how many cars this game mode placed",
  "/heal - full health and armour",
  "/fix [car] - repair your car, or car 1-4 of this game mode",
  "/lock [car] - lock or unlock your car, or car 1-4 of this game mode",
];

local WEAPON_COLT45 = 2;

local placed = [];

function onScriptLoad() {
  foreach (car in CARS) {
    local vehicle = CreateVehicle(car[0], car[1], car[2], car[3], car[4], car[5], car[6]);
    if (vehicle != null) placed.append(vehicle);
  }
  print("Example game mode loaded: " + placed.len() + " cars placed");
}

function onPlayerJoin(player) {
  Message(player.Name + " joined the server.");
  MessagePlayer("Welcome, " + player.Name + "! Type /help for the commands.", player, INFO);
}

function onPlayerSpawn(player, spawnClass) {
  player.SetWeapon(WEAPON_COLT45, 120);
}

function onPlayerPart(player, reason) {
  Message(player.Name + " left the server.");
}

function onPlayerChat(player, text) {
  // Lines that are nothing but blanks are not passed on.
  return strip(text).len() > 0;
}

// The car a command names: "1" to the number of placed cars, or without a
// number the car the player sits in; null when there is none.
function carNamed(player, text) {
  if (text != null && strip(text).len() > 0) {
    local n = 0;
    try { n = strip(text).tointeger(); } catch (e) { return null; }
    return n >= 1 && n <= placed.len() ? placed[n - 1] : null;
  }
  return player.Vehicle;
}

function carUsage(player, command) {
  MessagePlayer("Usage: /" + command + " <car 1-" + placed.len() + ">, or sit in a car", player, WARN);
}

function onPlayerCommand(player, command, text) {
  switch (command.tolower()) {
    case "help":
      foreach (line in COMMANDS) MessagePlayer(line, player, INFO);
      break;
    case "heal":
      player.Health = 100;
      player.Armour = 100;
      MessagePlayer("Healed.", player, INFO);
      break;
    case "cars":
      MessagePlayer("This game mode placed " + placed.len() + " cars.", player, INFO);
      break;
    case "fix": {
      local car = carNamed(player, text);
      if (car == null) { carUsage(player, "fix"); break; }
      car.Fix();
      MessagePlayer("Vehicle " + car.ID + " repaired.", player, INFO);
      break;
    }
    case "lock": {
      local car = carNamed(player, text);
      if (car == null) { carUsage(player, "lock"); break; }
      car.Locked = !car.Locked;
      MessagePlayer("Vehicle " + car.ID + (car.Locked ? " locked." : " unlocked."), player, INFO);
      break;
    }
    default:
      MessagePlayer("Unknown command /" + command + " - type /help", player, WARN);
  }
}
