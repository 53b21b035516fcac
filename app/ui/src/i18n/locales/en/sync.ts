export default {
  onboarding: {
    title: "Sync your chats across devices",
    description:
      "Your conversations sync through the folder ~/Library/Mobile Documents/iCloud~app~lumadrift, end-to-end encrypted.",
    explainer:
      "Sync keeps your conversations, prompts, assistants and settings the same on every device that shares this folder, for example through a cloud client that keeps it in step. Everything is encrypted on this device before it leaves it.",
    pointEncrypted: "Snapshots and attachments travel as ciphertext; the cloud provider sees only encrypted data.",
    pointOffDevice: "Turn this off any time in Settings — your other devices keep syncing.",
    passphraseTitle: "Save your sync passphrase",
    passphraseGuidance: "Write it down or store it in a password manager. It is not recoverable from this app.",
    confirmSaved: "I saved this passphrase somewhere safe",
    recoveryEducation:
      "You will need this passphrase to add another device or to recover your cloud history. Without it, the synced data cannot be decrypted.",
    copy: "Copy",
    copied: "Passphrase copied",
    begin: "Set up encryption",
    enable: "Turn on sync",
    decline: "Not now",
    enabled: "Sync enabled — encrypted and running in the background",
    error: "Failed to set up sync encryption",
    joinExplainer:
      "Another device already syncs through this folder. Enter the sync passphrase you saved on that device to join it.",
    joined: "Sync joined — pulling your cloud history",
    join: "Join sync",
    unavailable:
      "Sync looks for the folder ~/Library/Mobile Documents/iCloud~app~lumadrift, which this computer does not have, so sync cannot be turned on right now.",
    unavailableSettings:
      "Create that folder, for example as a link to a folder that a cloud client keeps in step, then turn on sync any time in Settings.",
  },
  errors: {
    wrongPassphrase: "That passphrase doesn't match. Check the phrase you saved when sync was first enabled.",
    corruptData:
      "The synced data in the sync folder appears damaged or was written by a newer version of LumaDrift. Update the app on every device and try again.",
    failed: "That didn't work. Check that the sync folder can be reached and try again.",
  },
  locked: {
    banner: "Cloud sync is waiting for your sync passphrase. Everything on this device keeps working.",
    action: "Enter passphrase",
    dialogTitle: "Unlock sync",
    dialogDescription:
      "Enter the sync passphrase you saved when sync was first enabled. It unwraps the encryption key for your cloud history.",
    placeholder: "Sync passphrase",
    unlock: "Unlock",
    unlocked: "Sync unlocked — pulling your cloud history",
  },
  settings: {
    title: "Cloud sync",
    description:
      "Keep conversations, prompts, assistants and settings in step across your devices through the folder ~/Library/Mobile Documents/iCloud~app~lumadrift, end-to-end encrypted.",
    statusEnabled: "Sync is on.",
    statusDisabled: "Sync is off.",
    statusLocked: "Waiting for your sync passphrase.",
    enable: "Turn on sync",
    icloudRequired:
      "Sync needs the folder ~/Library/Mobile Documents/iCloud~app~lumadrift. Create it on this computer, for example as a link to a folder that a cloud client keeps in step, to turn it on.",
    stopPublishing: "Stop publishing",
    syncNow: "Sync now",
    forcePublish: "Force publish",
    forcePublishHint: "Upload a full snapshot of this device's data now, replacing the latest one in the cloud.",
    syncNowDone: "Sync finished: {{action}}, {{rows}} rows merged",
    unlock: "Enter passphrase",
    lastErrorPrefix: "Last sync attempt failed:",
    heldBackTitle: "Some changes from your other devices are waiting:",
    heldBackRow: "{{kind}} “{{name}}”: {{reason}}",
    heldBackNameTaken: "another item on this device already uses this name",
    heldBackConstraint: "it does not fit this device's data",
    heldBackHint: "They arrive at the next sync once the name is free here: rename or delete the item on this device.",
    heldBackUser: "User",
    heldBackPreset: "Parameter preset",
    heldBackSkill: "Skill",
    heldBackOther: "Item of {{table}}",
    deleteCloudData: "Delete cloud data",
    deleteTitle: "Delete cloud data?",
    deleteDescription:
      "This turns sync off and removes the synced data of every device from the sync folder. Your conversations on this device stay as they are.",
    deleteCancel: "Cancel",
    deleteConfirm: "Delete cloud data",
  },
};
