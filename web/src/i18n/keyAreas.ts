// Every key of the catalogue, by area: the area's key count, then its members. "name.(a, b)" stands for
// "name.a" and "name.b"; groups are separated by ";"; an area without members is itself a key.
export interface KeyArea {
  area: string;
  count: number;
  members: string;
}

export const KEY_AREAS: readonly KeyArea[] = [
  {
    area: 'quiz',
    count: 178,
    members:
      'error.(photoPermission, cameraPermission, storageFull, storagePermission, operation, invalid, forbidden, locked, stale, saveVersion, classEnded, appUpdate, classNotStarted, activeQuiz, studentAppUpdate, stateChanged, numericAnswer, title, questionCount, duration, storageKey, storage, imageSize, imageInputSize, imageRead, imageConvert, imageSmaller, request, roomChanged, join, connection, timeout, send, payloadTooLarge, captureProtection, noQuiz, ended, imageMissing, imageRetry, imageDisplay, prompt, solution, options); deployCount.(one); questionCount.(one); subtitle.(one); missingAnswers.(one); submissionCount.(one); remainingQuestions.(one); kind.(ox, choice, text, number); true, false, addOption, title, incomplete, close, cancel, delete, new, save, preview, deploying, titleLabel, library, newPaper, createNew, discardConfirm, overwriteTitle, overwrite, saved, deleteResult, deletePaper, paperLibrary, noPapers, savedResults, noResults, questionList, promptPlaceholder, addQuestion, promptLabel, attachedImage, changeImage, addImage, deleteImage, choicesLabel, correctAnswer, modelAnswer, inputStyle, singleLine, multipleLines, unit, unitPlaceholder, explanation, settings, submitMode, timeLimit, unlimited, timingHelp, questionOrder, orderOriginal, orderShared, orderIndividual, savePreset, loadPreset, presetSaved, noPreset, allStudents, student, unanswered, previewSubmitted, submittedSaved, submittedPending, savedSending, autosaved, savedOffline, saving, submitAll, submitWarning, submit, noTimeLimit, archived, archiveHelp, previewHelp, autosaveHelp, offlineHelp, endQuiz, endConfirm, end, submitted, pending, submitting, retryImages, solving, noSolution, automaticSubmission, studentSubmission, draftAnswers, questionImage, receivingImage, answerPlaceholder, numberPlaceholder, progress, answeredCountLabel, answered, notAnswered, previewStudent, deleteNamed, overwriteConfirm, deleteConfirm, deployCount, questionCount, questionNumber, optionNumber, minutes, targets, studentNumber, missingAnswers, subtitle, closingSuffix, collectingAnswers, closedSuffix, closed, remainingTime, submissionCount, score, modelAnswerValue, goToQuestion, allAnswered, questionStatus, remainingQuestions, archiveError, draftError, inProgress, results; setup.(title)',
  },
  {
    area: 'poll',
    count: 125,
    members:
      'error.(classEnded, appUpdate, classNotStarted, stateChanged, activePoll, studentAppUpdate, noParticipants, forbidden, invalid, notEligible, closed, changeDisabled, abstainDisabled, staleResponse, conflict, serverUpdate, requestFailed, connectionChanged, disconnected, timeout, sendFailed, joinRequired, noPoll, failed); title, studentSelect, studentCandidate, studentPickerClose, studentSearch, studentSearchEmpty, studentsEmpty, studentRegistered, studentClass, studentNumber, preview, previewStudent, connectionRequired, httpsRequired, optionsRequired, resetConfirm, reset, starting, start, defaultDescription, titleLabel, descriptionExpand, descriptionLabel, options, image, descriptionPlaceholder, imagePlaceholder, addOption, allowAbstain, settings, votingMode, anonymous, named, visibility, live, afterClose, decision, majority, random, weightedHint, timeLimit, decreaseTime, increaseTime, unlimited, allowChange, autoClose, close, hiddenResults, myChoice, finalResult, tiedResult, currentLeader, hideNames, voters, noVoters, drawing, noVotes, checkingResults, timeExpired, livePoll, inProgress, results, reconnecting, spectating, weightedRandom, showRules, new, closing, end, abstained, abstain, endedTimer, rules, closeRules, enabled, disabled, optionLabel, optionImage, optionDescription, removeOption, optionImageUrl, seconds, voteUnit, voteUnitOne, tie, winner, participationLabel, participation, earlyClose, remaining; setup.(title, subtitle); example.(title, description, drawing, drawingDescription, team, teamDescription, reading, readingDescription, load)',
  },
  {
    area: 'monitoring',
    count: 197,
    members:
      'presentation.(title, student, preparing, presenting, start, presenterDescription, viewerDescription, waitingForScreen, endedTitle, connectionLost, error.inputNotReady, error.responseTimeout, error.preparationFailed, error.endFailed, error.requestFailed, error.connectionRequired, error.cancelled, error.updateRequired, error.firstFrameTimeout, error.preparationInterrupted, error.preparationTimeout, error.streamUnavailable, error.teacherRequired, error.p2pRequired, error.stopShareFailed, error.broadcastFailed, error.nativeNotReady, error.studentNotFound, error.receptionSetupFailed, error.receptionTimeout, error.receptionNotReady); allStudents, broadcasting, classConnectionInfo, classInfo, classJoinCode, cleaningUp, collect, confirmEndClass, confirmLeaveClass, disconnected, screenLocked, keyguardLocked, screenSharePermissionPending, wakeScreen, wakeScreenConfirm, unlockOnDevice, wakeScreenFailed, end, endClass, endingClass, errorDuringEndClass, failedToEndClass, group1, group2, group3, groupManagement, invalidStreamInfo, leave, leaveClass, leaveClassWithWhiteboardGuide, keepOnWhiteboard, whiteboardHandoffFailed, whiteboardEndFailed, leaveWithExpelCheckbox, leaveWithExpelHint, leaveWithExpelToast, liveBroadcast, liveMode, lock, menu, noScreenShares, notifications, offline, screenShareActive, screenShareError, screenShareStarted, studentPresentationStarted, studentPresentationStartedUnnamed, screenShareStopped, studentPresentationEnded, studentPresentationEndedUnnamed, screenShareWillAppearHere, urlShared, studentJoined, studentLeft, screenWaiting, selectGroup, pickStudent, remoteLaunch, launchApp, launchUrl, sendFile, remoteTransfer, browser, settings, extra, timer, stopwatch, drawing, floatingBar, restoreApp, groupSettings, teamDistribution, tagDistribution, teamCount, addNewTag, unassigned, assignToTeam, addTag, removeFromTeam, removeTag, deleteTag, enterTagName, selectedStudents, emptyTeam, emptyTag, share, shareLauncher, stopShare, endPresentation, pause, resume, streamDataError, unlock, viewRealtime, stopRealtime, unavailableDuringPresentation, waiting, waitingForScreenShare, yourScreenIsBeingShared, screenSharePermissionRequired, autoRotate, remove, hideFromGrid, studentMenu, hiddenStudents, noHiddenStudents, unhide, unhideAll, requestScreenShareRestart, restartAllScreenShare, screenShareRestartRequested, screenShareRestartRequestedAll, kickStudent, studentList, studentCount, noStudents, showStudent, hideStudent, permissionRequired; quickControl.(lockScreen, focusMode, returnToApp, startBidirectionalDrawing, addToGroup, groupSectionTeam, groupSectionTag, included, noGroups); quickbar.(classLabel, classFormat, studentCount, peak, focusOn, focusOff, focus, attention, touchControl, share, studentControl, notImplemented, noStudents); teacher.(disconnected, disconnectedText); result.(success, failure, noResponse, total, waiting, complete, retryFailed, successSection, failureSection, noResponseSection, noResponseError, waitingForResponse); timeAgo.(seconds, minutes, hours); header.(battery, app, time, name, hide, restart, kick)',
  },
  { area: 'brand', count: 3, members: 'footer.(copyright); name, tagline' },
  {
    area: 'bindClass',
    count: 45,
    members:
      'changeSchool, currentSchool, classSelection, errorLoadClassInfo, errorBindFailed, gradeLabel, gradeSelection, classLabel, classCount, loadingClassInfo, noResults, promptSearchSchool, search, title, favorites; confirm.(gradeClasses, selectGradeClass, selected); boundElsewhere.(withTeacher, noTeacher); count.(items, students); placeholder.(searchSchool); toggle.(expand, collapse); favorites.(add, saving, saved, full, alreadyExists, savedMessage); specialRoom.(sectionTitle, title, empty); customGroup.(title, empty, private, school, createTitle, placeholderName, privateSave, schoolShare, enterName, selectStudents, saveMembers)',
  },
  { area: 'schoolSearch', count: 1, members: 'results.(mayBeTruncated)' },
  { area: 'classDiscovery', count: 3, members: 'newClassMultiple, newClassSingle, teacher' },
  {
    area: 'classSelection',
    count: 37,
    members:
      'banner.(classListButton, hasClasses, accessibilityLabel, statusFresh, statusStale); classRoomModal.(accessibilityLabel, closeLabel, empty, joinLabel, participantCount, join, joinError, joinBusy, joining, teacherName, title); autoConnect.(entering, enteringSub, waitingTitle, waitingAhead, waitingNext, waitingHint); createSuccess, creating, joinSuccess; default.(primaryAction, secondaryAction, subtitle, title); student.(primaryAction, subtitle, title); teacher.(primaryAction, secondaryAction, subtitle, title, choiceTitle)',
  },
  {
    area: 'common',
    count: 57,
    members:
      'add, all, asterisk, back, cancel, clear, close, checkmark, class, confirm, delete, distribute, dropdownArrow, emptyListIcon, end, error, export, exitApp, grade, leave, loading, loginError, accountInUse, testSchoolUnavailable, loginSuccess, validUntil, loginValidUntil, logout, logoutConfirm, logoutSuccess, loginExpired, menu, no, noOptions, notice, number, import, remove, rename, openMenu, retry, save, saved, saving, create, failure, screenShareTest, selectOption, selected, specialRoomAccount, student, success, teacher, unknown, user, whiteboard, later',
  },
  {
    area: 'errors',
    count: 43,
    members:
      'classCreationFailed, screenCaptureDesktopOnly, noAuthToken, passwordChangeError, passwordChangeFailed, passwordTooShort, profileUpdateError, profileUpdateFailed, screenCaptureModuleNotFound, validationError; ipNotAllowed.(title, body); screenShare.(retryFailed, freezeFailed, unfreezeFailed); auth.(loginRequired, profileMissing, profileUpdateFailed, profileSetFailed, logoutError, permissionDenied); boundary.(title, message, restart, restarting); circleMenu.(notAvailableInClass, operationFailed, timerAndroidOnly, stopwatchAndroidOnly, toggleFailed, ipcCallFailed, notSupported, cannotToggle, permissionRequired, showMenuFailed, checkPermissionFailed, timerFailed, stopwatchFailed, notebookFailed, notInitialized, desktopOnly); schoolSearch.(failed); classInfo.(failed)',
  },
  { area: 'connection', count: 2, members: 'server_no_response, error' },
  {
    area: 'loading',
    count: 30,
    members:
      'auth, authSub, buffering, bufferingSub, classSelection, classSelectionSub, connecting, connectingSub, creatingSession, creatingSessionSub, default, defaultMessage, error, errorSub, favoriteApps, favoriteAppsSub, favoriteUrls, favoriteUrlsSub, initializing, initializingSub, joiningClass, joiningClassSub, landing, landingSub, preparingRoom, preparingRoomSub, ready, readySub, rendering, renderingSub',
  },
  {
    area: 'room',
    count: 4,
    members: 'kicked.(connectionEnded, ipNotAllowed); closed.(hostLeft.title, hostLeft.message)',
  },
  {
    area: 'shareModal',
    count: 23,
    members:
      'tab.(url, app, file, collection); collection.(empty, title, searchPlaceholder, searchEmpty, broadcasting, helper, distributeSelected, selectContent, targetAll, targetSelected, targetNone); sidebar.(failedOnly, search, allCount, selectedSuffix, status.pending, status.delayed, status.noResponse, failedHint)',
  },
  { area: 'browser', count: 4, members: 'logoutBlocked.(message, title); toolbar.(addFile, saveCurrentContent)' },
  {
    area: 'collection',
    count: 16,
    members:
      'save.(title, subtitle, existingContent, newContent, contentNamePlaceholder, empty, packaging, createFailed, createAndSave); itemCount; distribute.(title, body, start, transferring, broadcasting, done)',
  },
  {
    area: 'collectionManager',
    count: 32,
    members:
      'title, addContent, createTitle, contentName, namePlaceholder, empty, folderEmpty, importing, current; folder.(all, unassigned, label, delete, deleteTitle, deleteMessage, add, newNamePlaceholder); moveFolder.(title); export.(success, failed); import.(success, failed, defaultName); detail.(unsupportedFile, description, addFile, addUrl, url, urlPlaceholder, nameOptional, namePlaceholder, empty)',
  },
  {
    area: 'collectionExportImport',
    count: 7,
    members:
      'filterName, downloads; error.(unsupportedPlatform, missingFilePath, missingManifest, invalidManifest, registrationFailed)',
  },
  { area: 'lessonCollection', count: 1, members: 'error.(alreadyDistributing)' },
  {
    area: 'remoteLauncher',
    count: 22,
    members:
      'title, focusMode, appsToLaunch; tabs.(app, url, share); returnToApp.(title, description, action, success, error); student.(requested, returnFailed, configMissing, configInvalid, webUnsupported, platformUnsupported, platformUnknown, platformConfigMissing, launchSuccess, launchExited, launchFailed)',
  },
  {
    area: 'profile',
    count: 14,
    members:
      'changePassword, introduction, introductionPlaceholder, newPasswordPlaceholder, noChanges, passwordChangeSuccess, settings, subject, subjectPlaceholder, updateSuccess, labelName, labelGradeClass, labelNumber, labelSchool',
  },
  {
    area: 'reconnect',
    count: 12,
    members:
      'abnormalSession.(action, dismiss, message, title); connecting, delayNotice, failed, retrying, roomNotFound, sessionEndedSearching, success, timeout',
  },
  {
    area: 'screen',
    count: 179,
    members:
      'auth.(landing.button.login.student, landing.button.login.specialRoomPin, landing.button.login.teacher, landing.welcome, landing.pageTitle, landing.button.prepareUninstall, landing.uninstall.confirm.title, landing.uninstall.confirm.message, landing.uninstall.confirm.ok, landing.uninstall.confirm.cancel, landing.uninstall.adminStillActive, landing.uninstall.screenFailed, specialRoomPin.button.login, specialRoomPin.button.loggingIn, specialRoomPin.button.next, specialRoomPin.error.deviceIdRequired, specialRoomPin.error.generic, specialRoomPin.error.inactiveAccount, specialRoomPin.error.invalidOrExpiredPin, specialRoomPin.error.invalidPin, specialRoomPin.error.invalidPinFormat, specialRoomPin.error.nameAlreadyInUse, specialRoomPin.error.nameRequired, specialRoomPin.error.profileSaveFailed, specialRoomPin.input.placeholder, specialRoomPin.logout.description, specialRoomPin.logout.error.invalidPin, specialRoomPin.logout.placeholder, specialRoomPin.logout.title, specialRoomPin.name.label, specialRoomPin.name.placeholder, specialRoomPin.room.room, specialRoomPin.room.school, specialRoomPin.success, specialRoomPin.title, student.form.button.login, student.form.checkbox.autologin, student.form.input.id.placeholder, student.form.input.name.placeholder, student.form.placeholder.class, student.form.placeholder.grade, student.form.section.classInfo, student.form.section.studentInfo, student.form.select.class, student.form.select.grade, student.registration.title, student.registration.subtitle, student.registration.placeholder, student.registration.confirm, student.registration.error.invalid, student.registration.error.rateLimit, student.registration.error.network, student.registration.success, student.search.debug.results, student.search.empty.guide, student.search.empty.initial, student.search.empty.noResults, student.search.empty.tryAgain, student.search.input.placeholder, student.search.loading, student.search.results.title, student.search.subtitle, student.search.title, teacher.login.button.login, teacher.login.checkbox.autologin, teacher.login.input.email.placeholder, teacher.login.input.password.placeholder, teacher.login.label.email, teacher.login.label.password, teacher.login.title, teacher.login.link.forgotPassword); capture.(button.start, button.starting, button.stop, status.sharing, status.stopped); class.(join.alert.joining.message, join.alert.joining.title, join.button.join, join.description, join.error.connectionFailed, join.error.connectionTimeout, join.error.connectionTimeoutMessage, join.error.emptyRoomId, join.error.generic, join.error.invalidRoomId, join.error.ipNotAllowed, join.error.ipUnavailable, join.error.roomNotFound, join.error.serverBusy, join.error.browserAccessDisabled, join.error.whiteboardTeacherSessionRequired, join.redirect.toClass, join.roomId.label, join.roomId.input.placeholder, join.roomId.input.placeholderFigma, join.success, join.title, join.qr.title, join.qr.instruction, join.qr.error.title, join.qr.error.invalidCode, join.qr.error.unrecognized, join.qr.error.generic, join.qr.permission.title, join.qr.permission.message, join.qr.permission.denied.title, join.qr.permission.denied.message, waiting.bindClass, waiting.bindClass.select, waiting.bindClass.selectionTitle, waiting.specialRoom.shared, waiting.specialRoom.applyError, waiting.bindClass.edit, waiting.bindClass.gradeClass, waiting.bindClass.unbindTitle, waiting.bindClass.unbindMessage, waiting.bindClass.unbind, waiting.bindClass.unbindError, waiting.button.leave, waiting.button.start, waiting.button.starting, waiting.class.started, waiting.error.invalidRoom, waiting.error.onlyHostCanStart, waiting.error.startFailed, waiting.leave.button, waiting.leave.confirm, waiting.leave.title, waiting.handoff.title, waiting.handoff.guide, waiting.handoff.claim, waiting.handoff.claimed, waiting.handoff.takeoverTitle, waiting.handoff.takeoverGuide, waiting.handoff.bindingFailed, waiting.handoff.failed, waiting.notification.classEnded, waiting.notification.classEndedByTeacherLeave, waiting.notification.classEndedEmergency, waiting.notification.classEndedHostDisconnect, waiting.participants.title, waiting.redirect.toClass, waiting.roomCode.description, waiting.roomCode.label, waiting.starting, waiting.student.subtitle, waiting.student.waiting, waiting.teacher.absent, waiting.teacher.absentSubtitle); receiver.(status.canvasRecovering); share.(errorOverlay.retryButton, receiverError, receiverErrorMessage, recovering, connectingToPeer, preparingTeacherShare, receivingThumbnail, waitingForStream, waitingForTeacherShare, waitingForThumbnail, paused, resumed); source.(autoSelect, autoSelectHint, confirm.escToCancel, confirm.info1, confirm.info2, confirm.info3, confirm.startShare, confirm.title, confirm.whenStarted, error, loading, noSources, refresh, retry, screens, windows)',
  },
  {
    area: 'settings',
    count: 164,
    members:
      'about.(build, contact, licenses, privacy, terms, title, version); account.(favoriteApps, favoriteUrls, classContentManager, specialRoomCreate, loginRequired, school, title, type, username); specialRoomCreate.(title, description, nameLabel, namePlaceholder, submit, result.title, result.pinLabel, result.pinNotice, result.lostPin, error.nameRequired, error.nameTooLong, error.nameConflict, error.noSchool, error.generic); favoriteApps.(addFromCatalog, alreadyAdded, description, errors.alreadyExists, errors.authRequired, errors.loadFailed, messages.added, messages.confirmRemove, messages.removed, myFavorites, noAvailableApps, noFavorites, title); favoriteUrls.(addFromCatalog, addCustomUrl, addCustomUrl.urlPlaceholder, addCustomUrl.namePlaceholder, addCustomUrl.addToFavorites, addCustomUrl.urlLabel, addCustomUrl.nameLabel, addCustomUrl.nameOptional, addCustomUrl.success, addCustomUrl.errorEmpty, addCustomUrl.errorInvalid, addCustomUrl.errorFailed, alreadyAdded, description, errors.alreadyExists, errors.authRequired, errors.loadFailed, errors.removeFailed, messages.added, messages.confirmRemove, messages.removed, myFavorites, noAvailableUrls, noFavorites, title); general.(language, language.english, language.korean, notifications, notifications.on, theme, theme.system, uiScale.title, uiScale.description, title, smartLogin.resetCredentials, smartLogin.resetCredentials.description, smartLogin.resetCredentials.confirmTitle, smartLogin.resetCredentials.confirmMessage, smartLogin.resetCredentials.success, smartLogin.resetCredentials.noPinSet, smartLogin.resetCredentials.error, smartLogin.resetCredentials.button, browserOpenNewWindow.title, browserOpenNewWindow.description, clearCache, clearCache.description, clearCache.button, clearCache.clearing, clearCache.currentUsage, clearCache.confirmTitle, clearCache.confirmMessage, clearCache.error, autoHideBars.title, autoHideBars.description, autoHideBars.on, autoHideBars.off, autoHideBars.timeout, autoHideBars.seconds, brandingBadge.title, brandingBadge.description, diagnosticData, downloadFolder, downloadFolder.loading, downloadFolder.change, downloadFolder.reset, downloadFolder.resetToDefault, screenShareProtection.title, screenShareProtection.description, screenShareProtection.note); avatar.(changeTitle, deleteError, pickError, readError, resetMessage, resetTitle, resetToDefault, selectFromGallery, takePhoto, tapToChange, uploadError, fileTooLarge, save, cropTitle, zoomIn, zoomOut, confirmTitle, confirmMessage, unsupportedFormat); teacherBroadcastNetworkProfile.(title, description, anchorDisabledNote, options.auto, options.performance, options.balanced, options.quality, saveSuccessTitle, saveSuccessMessage, saveError); teacherReceiveQuality.(surveillance.title, surveillance.description, realtime.title, realtime.description, options.auto, options.low, options.normal, options.high, saveError); monitoring.(autoRemoveTitle, autoRemoveDescription, off, minute); menu.(about, account, general); title; pin.(title, description, incorrect, rateLimited, error)',
  },
  { area: 'size', count: 1, members: '' },
  { area: 'skip_version', count: 1, members: '' },
  { area: 'support', count: 5, members: 'button, operatingHours, phone, technicalSupport, title' },
  { area: 'themeSelection', count: 3, members: 'title, subtitle, confirm' },
  { area: 'theme', count: 7, members: 'palette.(halv, sunset, midnight, daylight, forest, cloud, figma)' },
  {
    area: 'update',
    count: 18,
    members:
      'available, downloading, downloadingMessage, installMessage, installing, installingMessage, mandatory, mandatoryMessage, newFeatures, now, pleaseWait, preparing, preparingMessage, restarting, restartingMessage, restartNoticeTitle, restartNoticeMessage, restartSoon',
  },
  { area: 'version', count: 1, members: '' },
  { area: 'later', count: 1, members: '' },
  { area: 'fullscreen', count: 1, members: 'hint.(desktop)' },
  {
    area: 'terms',
    count: 7,
    members: 'title, agreeAndDontShow, allowDiagnosticData, showAgainOnStart, pleaseAgree, close, continueReading',
  },
  { area: 'privacy', count: 1, members: 'title' },
  {
    area: 'consent',
    count: 49,
    members:
      'modal.(title, description, intro); agree, agreeAll, required, optional, requiredItems, optionalItems, viewDetails, agreeToAll, deselectAll, error, allRequired; terms.(title, description); privacy.(title, description); diagnostic.(title, description); initialConsent.(title, intro, agree); update.(title, intro, whatChanged, viewComparison, agreeToUpdates, decline, deadline, daysRemaining, effectiveDate, currentVersion, newVersion, lastAgreed, compareVersions, error.loadFailed, error.offline, error.consentFailed, success, declined, declineWarning, confirmDecline, processing); comparison.(title, oldVersion, newVersion, changeSummary, close)',
  },
  { area: 'legal', count: 2, members: 'version, effectiveDate' },
  {
    area: 'student',
    count: 16,
    members:
      'simpleLogin.(title, subtitle, nameSection, namePlaceholder, autoLogin, loggingIn, login); loginExpiry.(title, endOfSemester1, endOfSemester2, endOfAcademicYear, oneMonth, noExpiry, expired, selectPlaceholder, setExpiry)',
  },
  {
    area: 'quit',
    count: 10,
    members:
      'confirmTitle, confirmSubtitle, cancel, confirm, inProgress, hintEsc, tasksOnExit; task.(stopScreenShare, disconnectNetwork, clearTempData)',
  },
  {
    area: 'circleMenu',
    count: 7,
    members: 'permission.(title, message, guideTitle, guideMessage, cancel, settings, confirm)',
  },
  {
    area: 'notification',
    count: 6,
    members:
      'circleMenu.(alreadyRunning, opened, closed); feature.(comingSoon.apps, comingSoon.upload, comingSoon.notebook)',
  },
  {
    area: 'fileTransfer',
    count: 108,
    members:
      'modal.(title, inProgress, inProgressDetail, cancelInfo, noFiles, today, yesterday, dateFormat, timeFormat, am, pm, totalFiles, loadFilesFailed, fileDeleted, deleteFileFailed); focusModeNotice; selection.(title, subtitle, selectButton, instruction1, instruction2, instruction3); progress.(transmitting, status, cancelTransfer, completed, success, failed, failedStudents, cancelButton, retryButton, completeButton, verificationPhase, verificationPhaseDesc, retransmittingChunks, preparingFile, preparingFileDesc, waitingStudents, transmissionComplete, studentsReady, preparationPhase, preparationPhaseDesc, transmissionPhase, transmissionPhaseDesc, retransmitting, verifying); result.(allSuccess, partialSuccess, partialCount, failedStudents, totalFailure, totalFailureDesc, cancelled, failed, retry, done, close); studentSelection.(subtitle, confirmButton, emptyMessage, emptySubMessage); notification.(receiving, receivingDelayed, completed, failed, savedLocation, openFile, viewAllFiles, openFileFailed); received.(title); tabs.(send, history, received); steps.(fileSelection, targetSelection, transferProgress); history.(noHistory, noHistoryDescription); errors.(fileSelectionFailed, noFileSelected, noStudentSelected, transmissionFailed, transferFailed, transferPartiallyFailed, cancelFailed, receiverPrepareFailed, receiveFailed, userCancelledTransfer); success.(transmissionComplete, cancelled); notifications.(transferComplete, receiveComplete, transferCancelled); unified.(fileInfo, noFileSelectedDesc, dropFileHere, dragOrSelect, filePathPlaceholder, selectFile, selectAll, studentsSelected, noFileSelected, noStudentSelected, startTransfer, students, unknownStudent, selectFileFirst, selectStudentsHint)',
  },
  {
    area: 'touchControl',
    count: 33,
    members:
      'title, blockOptions, blockInput, blockInputDescription, blockKeyboard, blockKeyboardDescription, selectStudents, selected, blocked, selectAll, noStudents, blockedBadge, block, unblock, blockEnabled, blockDisabled, blockFailed, unblockFailed, focusMode, focusModeDescription, lockScreen, lockScreenDescription; overlay.(touchBlocking, keyboardBlocking, touchKeyboardBlocking, focusBlocking, touchFocusBlocking, keyboardFocusBlocking, touchKeyboardFocusBlocking, controlApplied, controlReleased, focusModeApplied, focusModeReleased)',
  },
  { area: 'permissions', count: 4, members: 'usageStats.(title, description, instruction, openSettings)' },
  {
    area: 'handRaise',
    count: 8,
    members:
      'toast.(raised, lowered, loweredByTeacher, serverUnsupported, rateLimited); button.(raise, lower); overlay.(clickToLower)',
  },
  { area: 'titleBar', count: 2, members: 'captureProtectionActive, teacherDisconnected' },
  {
    area: 'drawing',
    count: 34,
    members:
      'hint.(escToToolbar); settings.(penTitle, highlighterTitle, eraserTitle, color, thickness, preview, clearAll, customColorTooltip); control.(menu, cursor, pen, highlighter, eraser, image, exit); request, active, requestSent, requestTitle, requestMessage, requestRejected, sessionEnded, permissionRevoked, permissionRequired, disconnected; fullscreenExit.(title, message, dontShowAgain); imageMenu.(title, fromFile, fromClipboard, invalidClipboard, imageTooLarge)',
  },
  {
    area: 'studentRoster',
    count: 17,
    members:
      'title, empty, add, searchPlaceholder, gradeFilter, classFilter, restriction, restrictionCaption, restrictionEmpty, personalNote, personalNoteCaption, personalNotePlaceholder, personalNoteSaveFailed, sharedNote, sharedNoteCaption, sharedNotePlaceholder, sharedNoteSaveFailed',
  },
  {
    area: 'conflict',
    count: 13,
    members:
      'title, description, add, empty; search.(empty); severity.(avoid, avoid.desc, strict, strict.desc); delete.(title, message); form.(title, severity)',
  },
  {
    area: 'dashboard',
    count: 6,
    members: 'title, totalStudents, totalConflicts, totalConflictsDesc, totalGroups, allSchools',
  },
  { area: 'otaUpdate', count: 3, members: 'checking, downloading, installing' },
];

export function expandArea({ area, members }: KeyArea): string[] {
  if (!members) return [area];
  const keys: string[] = [];
  for (const group of members
    .split(';')
    .map((s) => s.trim())
    .filter(Boolean)) {
    const listed = /^([^()]+)\.\((.*)\)$/.exec(group);
    if (listed) for (const member of listed[2].split(',')) keys.push(`${area}.${listed[1]}.${member.trim()}`);
    else for (const member of group.split(',')) keys.push(`${area}.${member.trim()}`);
  }
  return keys;
}

export const catalogueKeys = (): string[] => KEY_AREAS.flatMap(expandArea);
